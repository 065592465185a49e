// A scratch folder of the operator's tools: a fresh folder under the system's
// temporary folder, removed with everything in it when the object goes.
#pragma once

#include <filesystem>
#include <string>

namespace qlx::publish {

class ScratchFolder {
 public:
  // Raises PathFileAccess when no folder can be made.
  ScratchFolder();
  ~ScratchFolder();
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  // A new empty folder `name` inside (UTF-8 path). Raises PathFileAccess.
  std::string Make(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

}  // namespace qlx::publish
