// mkrar: writes a store-only RAR 5 archive.
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "tools/mkrar/mkrar.h"

namespace {

constexpr const char* kUsage =
    "usage: mkrar [options] ARCHIVE [PATH...]\n"
    "  PATH                       a file or folder, stored under its path as given (folders whole)\n"
    "  -C DIR                     read the PATHs that follow relative to DIR\n"
    "  --file NAME SOURCE         the file SOURCE, stored under NAME exactly as given\n"
    "  --text NAME TEXT           a file holding TEXT, stored under NAME exactly as given\n"
    "  --folder NAME              a folder entry NAME\n"
    "  --symlink NAME TARGET      a symbolic link NAME pointing at TARGET, both verbatim\n"
    "  --comment TEXT             the archive comment\n"
    "  --corrupt-data N           flip one data byte of the N-th entry (from 1) after its CRC is recorded\n"
    "  --corrupt-header-crc N     give the N-th entry's header (from 1) a wrong CRC\n";

[[noreturn]] void Usage(const std::string& why) {
  std::cerr << "mkrar: " << why << "\n" << kUsage;
  std::exit(2);
}

int Index(const char* text) {
  char* end = nullptr;
  long n = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || n < 1 || n > 1000000) Usage(std::string("not an entry number: ") + text);
  return static_cast<int>(n - 1);
}

}  // namespace

int main(int argc, char** argv) {
  using qlx::mkrar::Entry;
  std::string archive;
  std::string base;
  std::vector<Entry> entries;
  qlx::mkrar::Options options;
  auto need = [&](int i, int count) {
    if (i + count >= argc) Usage(std::string(argv[i]) + " needs " + std::to_string(count) + " value(s)");
  };
  try {
    for (int i = 1; i < argc; ++i) {
      const std::string arg = argv[i];
      if (arg == "-h" || arg == "--help") {
        std::cout << kUsage;
        return 0;
      } else if (arg == "-C") {
        need(i, 1);
        base = argv[++i];
      } else if (arg == "--file") {
        need(i, 2);
        entries.push_back(Entry::FileFrom(argv[i + 1], argv[i + 2]));
        i += 2;
      } else if (arg == "--text") {
        need(i, 2);
        entries.push_back(Entry::File(argv[i + 1], argv[i + 2]));
        i += 2;
      } else if (arg == "--folder") {
        need(i, 1);
        entries.push_back(Entry::Folder(argv[++i]));
      } else if (arg == "--symlink") {
        need(i, 2);
        entries.push_back(Entry::Symlink(argv[i + 1], argv[i + 2]));
        i += 2;
      } else if (arg == "--comment") {
        need(i, 1);
        options.comment = argv[++i];
      } else if (arg == "--corrupt-data") {
        need(i, 1);
        options.corrupt_data = Index(argv[++i]);
      } else if (arg == "--corrupt-header-crc") {
        need(i, 1);
        options.corrupt_header_crc = Index(argv[++i]);
      } else if (arg.size() > 1 && arg[0] == '-') {
        Usage("unknown option " + arg);
      } else if (archive.empty()) {
        archive = arg;
      } else {
        auto more = qlx::mkrar::EntriesFromDisk(base.empty() ? arg : base + "/" + arg, arg);
        entries.insert(entries.end(), more.begin(), more.end());
      }
    }
    if (archive.empty()) Usage("no archive named");
    qlx::mkrar::WriteArchive(archive, entries, options);
  } catch (const std::exception& e) {
    std::cerr << "mkrar: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
