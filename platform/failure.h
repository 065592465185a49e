// The launcher's error model.
//
// A failure is a C++ exception carrying a kind. It propagates to the caller until
// an operation that handles it (the update run's step rule, the game launch).
// Ending the program is *not* a failure: see ProgramEnded in runtime.h.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace qlx {

enum class ErrorKind {
  Overflow,            // a number outside its target type
  TypeMismatch,        // a text that is not a number where one is required
  DivisionByZero,
  InvalidProcedureCall,
  FileNotFound,
  PermissionDenied,
  PathFileAccess,      // a path that cannot be opened for the requested access
  DiskFull,            // the disk (or the user's quota) has no room for what is written
  LibraryMissing,      // a shared library or one of its exports cannot be bound
  Network,             // a transfer that could not be completed
  BadArchive,          // an archive that failed without a message of its own
  BadManifest,         // an update manifest that cannot be used safely
  Verification,        // a signature or digest that does not match
};

std::string_view ErrorKindName(ErrorKind kind);

class Failure : public std::runtime_error {
 public:
  Failure(ErrorKind kind, const std::string& detail);
  ErrorKind kind() const noexcept { return kind_; }
  const std::string& detail() const noexcept { return detail_; }

 private:
  ErrorKind kind_;
  std::string detail_;
};

[[noreturn]] void Raise(ErrorKind kind, const std::string& detail = {});

}  // namespace qlx
