/*
 * Maps each ErrorKind to the name that heads a Failure's message, and builds and throws Failures.
 * Describe joins that name with the caller's detail for the message, while the Failure also keeps
 * kind and detail apart, so neither has to be read back out of the text.
 */
#include "platform/failure.h"

namespace qlx {

std::string_view ErrorKindName(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Overflow: return "Overflow";
    case ErrorKind::TypeMismatch: return "Type mismatch";
    case ErrorKind::DivisionByZero: return "Division by zero";
    case ErrorKind::InvalidProcedureCall: return "Invalid procedure call or argument";
    case ErrorKind::FileNotFound: return "File not found";
    case ErrorKind::PermissionDenied: return "Permission denied";
    case ErrorKind::PathFileAccess: return "Path/File access error";
    case ErrorKind::DiskFull: return "Disk full";
    case ErrorKind::LibraryMissing: return "File not found (library)";
    case ErrorKind::Network: return "Transfer failed";
    case ErrorKind::BadArchive: return "Archive failed";
    case ErrorKind::BadManifest: return "Unusable update manifest";
    case ErrorKind::Verification: return "Verification failed";
  }
  // Reached only for a value outside the listed kinds, such as an integer cast to ErrorKind.
  return "Unknown error";
}

// Example: Verification with "SHA-256 failed" gives "Verification failed: SHA-256 failed"; an
// empty detail gives the name alone, with no colon.
static std::string Describe(ErrorKind kind, const std::string& detail) {
  std::string text(ErrorKindName(kind));
  if (!detail.empty()) text += ": " + detail;
  return text;
}

Failure::Failure(ErrorKind kind, const std::string& detail)
    : std::runtime_error(Describe(kind, detail)), kind_(kind), detail_(detail) {}

// Always throws, so no call of it returns.
void Raise(ErrorKind kind, const std::string& detail) { throw Failure(kind, detail); }

}  // namespace qlx
