# Operator build settings. They are baked into the launcher: it reads no command
# line, environment or registry at run time.
set(QLX_UPDATE_BASE_URL "http://127.0.0.1:8080/updateqlx/" CACHE STRING
    "Absolute http:// or https:// address of the update folder; its path must be /updateqlx/")
set(QLX_STATUS_TOKEN "QS417" CACHE STRING
    "Status token the update server's manifest must carry (two capital letters, three digits)")
set(QLX_LAUNCH_TOKEN "TV582" CACHE STRING
    "Launch token handed to the game as its only argument (two capital letters, three digits)")

foreach(var QLX_STATUS_TOKEN QLX_LAUNCH_TOKEN)
  if(NOT "${${var}}" MATCHES "^[A-Z][A-Z][0-9][0-9][0-9]$")
    message(FATAL_ERROR "${var} must be two capital letters followed by three digits, got '${${var}}'")
  endif()
endforeach()
if(NOT QLX_UPDATE_BASE_URL MATCHES "^https?://[^/?#]+/updateqlx/$")
  message(FATAL_ERROR "QLX_UPDATE_BASE_URL must be an absolute http:// or https:// address whose path is /updateqlx/, got '${QLX_UPDATE_BASE_URL}'")
endif()
