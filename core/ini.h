// An INI engine that reads and writes files the way the Windows profile-string
// functions do, for everything the launcher needs of them:
//  - section and key names match without regard to (ASCII) letter case;
//  - blanks around names and values are trimmed;
//  - lines starting with ';' are comments;
//  - the first matching section and the first matching key in it win;
//  - a value enclosed in matching quotes (' or ") comes back without them;
//  - CR LF and LF line ends are both read; a UTF-8 byte-order mark is skipped;
//  - writing creates the section or the key as needed and keeps every other
//    line byte for byte.
// Written by hand: no packaged INI library matches these lookup and rewrite rules.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace qlx::ini {

// The value of `key` in `section`, or nullopt when the section or key is absent.
std::optional<std::string> Get(std::string_view content, std::string_view section, std::string_view key);

// What the profile-string functions hand back for `key` in `section`: the
// value cut to 4999 characters (their buffer), "" when absent.
std::string Read(std::string_view content, std::string_view section, std::string_view key);

// `content` with `key` in `section` set to `value`.
std::string Set(std::string_view content, std::string_view section, std::string_view key,
                std::string_view value);

}  // namespace qlx::ini
