# Operator build settings. They are baked into the launcher: it reads no command
# line, environment or registry at run time.
set(QLX_UPDATE_BASE_URL "http://127.0.0.1:8080/updateqlx/" CACHE STRING
    "Absolute http:// or https:// address of the update folder, whose path must be /updateqlx/; several as a list (a;b), tried in that order")
set(QLX_STATUS_TOKEN "QS417" CACHE STRING
    "Status token the update server's manifest must carry (two capital letters, three digits)")
set(QLX_LAUNCH_TOKEN "TV582" CACHE STRING
    "Launch token handed to the game as its only argument (two capital letters, three digits)")

foreach(var QLX_STATUS_TOKEN QLX_LAUNCH_TOKEN)
  if(NOT "${${var}}" MATCHES "^[A-Z][A-Z][0-9][0-9][0-9]$")
    message(FATAL_ERROR "${var} must be two capital letters followed by three digits, got '${${var}}'")
  endif()
endforeach()
if("${QLX_UPDATE_BASE_URL}" STREQUAL "")
  message(FATAL_ERROR "QLX_UPDATE_BASE_URL must name at least one address")
endif()
foreach(address IN LISTS QLX_UPDATE_BASE_URL)
  if(NOT address MATCHES "^https?://[^/?#; ]+/updateqlx/$")
    message(FATAL_ERROR "QLX_UPDATE_BASE_URL must be absolute http:// or https:// addresses whose path is /updateqlx/, separated by ';', got '${address}' in '${QLX_UPDATE_BASE_URL}'")
  endif()
endforeach()

# Update signing. The launcher trusts a manifest only with a valid signature by
# this key (see README, "Publishing an update"). QLX_UPDATE_PUBLIC_KEY is the
# path of a PEM file holding an ECDSA P-256 public key ("BEGIN PUBLIC KEY", as
# qlx-keygen writes it); its text is built into the launcher. Left at its
# default, configure makes a demo key pair in the build tree (demo-keys/, a
# folder only the owner can read) for the demo and the tests; a real operator
# points it at the public half of a key of their own. An empty value builds a
# launcher that checks nothing and speaks the unsigned protocol; it is refused
# unless QLX_ALLOW_UNSIGNED_UPDATES is ON as well.
set(QLX_DEMO_KEY_DIR "${CMAKE_BINARY_DIR}/demo-keys")
set(QLX_DEMO_PUBLIC_KEY "${QLX_DEMO_KEY_DIR}/update-public.pem")
set(QLX_DEMO_PRIVATE_KEY "${QLX_DEMO_KEY_DIR}/update-private.pem")
set(QLX_UPDATE_PUBLIC_KEY "${QLX_DEMO_PUBLIC_KEY}" CACHE STRING
    "PEM file of the ECDSA P-256 public key that signs the update manifest; empty for an unsigned build")
option(QLX_ALLOW_UNSIGNED_UPDATES
       "Allow a launcher without an update-signing key (it installs whatever the server sends)" OFF)

# A root key's file, as the build reads it: one PEM public key block and nothing
# else (its text is built in as it is), CRs dropped and blanks around it
# stripped. The block is read by the rule of platform/pem.h (PemBase64): a
# body of base64 digits, with line ends and spaces anywhere in it.
set(QLX_PEM_PUBLIC_KEY_REGEX "^-----BEGIN PUBLIC KEY-----[ \n]*[A-Za-z0-9+/=][A-Za-z0-9+/= \n]*-----END PUBLIC KEY-----$")

# The bytes a PEM public key block (of QLX_PEM_PUBLIC_KEY_REGEX's form) decodes
# to, as hexadecimal digits, into `out_var`: two texts of one key (its base64 in
# lines of 64 or on one line, say) give the same bytes, so root keys are told
# apart by these and never by their text. Hand-written: CMake decodes no base64.
function(qlx_pem_key_bytes pem out_var)
  string(STRIP "${pem}" body)
  string(REPLACE "-----BEGIN PUBLIC KEY-----" "" body "${body}")
  string(REPLACE "-----END PUBLIC KEY-----" "" body "${body}")
  string(REGEX REPLACE "[ \n=]" "" body "${body}")
  set(alphabet "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/")
  set(hex_digits "0123456789abcdef")
  set(bits 0)
  set(held 0)
  set(bytes "")
  string(LENGTH "${body}" length)
  if(length GREATER 0)
    math(EXPR last "${length} - 1")
    foreach(i RANGE ${last})
      string(SUBSTRING "${body}" ${i} 1 digit)
      string(FIND "${alphabet}" "${digit}" value)
      math(EXPR bits "((${bits} << 6) | ${value}) & 65535")
      math(EXPR held "${held} + 6")
      if(held GREATER_EQUAL 8)
        math(EXPR held "${held} - 8")
        math(EXPR high "(${bits} >> (${held} + 4)) & 15")
        math(EXPR low "(${bits} >> ${held}) & 15")
        string(SUBSTRING "${hex_digits}" ${high} 1 high)
        string(SUBSTRING "${hex_digits}" ${low} 1 low)
        string(APPEND bytes "${high}${low}")
      endif()
    endforeach()
  endif()
  set(${out_var} "${bytes}" PARENT_SCOPE)
endfunction()

if(QLX_UPDATE_PUBLIC_KEY STREQUAL "")
  if(NOT QLX_ALLOW_UNSIGNED_UPDATES)
    message(FATAL_ERROR "QLX_UPDATE_PUBLIC_KEY is empty: the launcher would install unauthenticated updates. "
                        "Give the public key file made by qlx-keygen, or set QLX_ALLOW_UNSIGNED_UPDATES=ON "
                        "to build a launcher that checks nothing.")
  endif()
  message(WARNING "Building a launcher WITHOUT update signing (QLX_ALLOW_UNSIGNED_UPDATES=ON).")
  set(QLX_UPDATE_PUBLIC_KEY_PEM "")
else()
  if(QLX_ALLOW_UNSIGNED_UPDATES)
    message(FATAL_ERROR "QLX_ALLOW_UNSIGNED_UPDATES=ON but QLX_UPDATE_PUBLIC_KEY is set ('${QLX_UPDATE_PUBLIC_KEY}'). "
                        "For an unsigned build also pass -DQLX_UPDATE_PUBLIC_KEY= (empty).")
  endif()
  if(QLX_UPDATE_PUBLIC_KEY STREQUAL QLX_DEMO_PUBLIC_KEY AND NOT EXISTS "${QLX_DEMO_PUBLIC_KEY}")
    find_program(QLX_OPENSSL_EXECUTABLE openssl REQUIRED)
    file(MAKE_DIRECTORY "${QLX_DEMO_KEY_DIR}")
    file(CHMOD "${QLX_DEMO_KEY_DIR}" DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE)
    execute_process(
      COMMAND ${QLX_OPENSSL_EXECUTABLE} genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256
              -pkeyopt ec_param_enc:named_curve -out "${QLX_DEMO_PRIVATE_KEY}"
      COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
    file(CHMOD "${QLX_DEMO_PRIVATE_KEY}" PERMISSIONS OWNER_READ OWNER_WRITE)
    execute_process(
      COMMAND ${QLX_OPENSSL_EXECUTABLE} pkey -in "${QLX_DEMO_PRIVATE_KEY}" -pubout -out "${QLX_DEMO_PUBLIC_KEY}"
      COMMAND_ERROR_IS_FATAL ANY OUTPUT_QUIET)
    message(STATUS "Made the demo update-signing key pair in ${QLX_DEMO_KEY_DIR} (demo and tests only)")
  endif()
  if(NOT IS_ABSOLUTE "${QLX_UPDATE_PUBLIC_KEY}")
    message(FATAL_ERROR "QLX_UPDATE_PUBLIC_KEY must be an absolute path, got '${QLX_UPDATE_PUBLIC_KEY}'")
  endif()
  if(NOT EXISTS "${QLX_UPDATE_PUBLIC_KEY}" OR IS_DIRECTORY "${QLX_UPDATE_PUBLIC_KEY}")
    message(FATAL_ERROR "QLX_UPDATE_PUBLIC_KEY: no such file '${QLX_UPDATE_PUBLIC_KEY}'")
  endif()
  file(READ "${QLX_UPDATE_PUBLIC_KEY}" QLX_UPDATE_PUBLIC_KEY_PEM)
  string(REPLACE "\r" "" QLX_UPDATE_PUBLIC_KEY_PEM "${QLX_UPDATE_PUBLIC_KEY_PEM}")
  string(STRIP "${QLX_UPDATE_PUBLIC_KEY_PEM}" QLX_UPDATE_PUBLIC_KEY_PEM)
  if(NOT QLX_UPDATE_PUBLIC_KEY_PEM MATCHES "${QLX_PEM_PUBLIC_KEY_REGEX}")
    message(FATAL_ERROR "QLX_UPDATE_PUBLIC_KEY '${QLX_UPDATE_PUBLIC_KEY}' is not a PEM public key "
                        "(-----BEGIN PUBLIC KEY-----). Give the public half, never the private key.")
  endif()
  string(APPEND QLX_UPDATE_PUBLIC_KEY_PEM "\n")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${QLX_UPDATE_PUBLIC_KEY}")
  if(QLX_UPDATE_PUBLIC_KEY STREQUAL QLX_DEMO_PUBLIC_KEY)
    message(STATUS "Update signing: the demo key in ${QLX_DEMO_KEY_DIR}")
  endif()
endif()
