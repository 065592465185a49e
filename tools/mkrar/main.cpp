// mkrar: writes a store-only RAR 5 archive.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <iostream>
#include <string>
#include <vector>

#include "platform/numbers.h"
#include "tools/arguments.h"
#include "tools/mkrar/mkrar.h"

namespace {

// Printed to stdout for -h and --help, and to stderr after every command-line error.
constexpr const char* kUsage =
    "usage: mkrar [options] ARCHIVE [PATH...]\n"
    "  PATH                       a file or folder, stored under its path as given (folders whole)\n"
    "  -C DIR                     read the PATHs that follow relative to DIR\n"
    "  --file NAME SOURCE         the file SOURCE, stored under NAME exactly as given\n"
    "  --text NAME TEXT           a file holding TEXT, stored under NAME exactly as given\n"
    "  --folder NAME              a folder entry NAME\n"
    "  --symlink NAME TARGET      a symbolic link NAME pointing at TARGET, both verbatim\n"
    "  --hardlink NAME TARGET     a hard link NAME to the earlier entry TARGET\n"
    "  --filecopy NAME TARGET     a copy NAME of the earlier entry TARGET\n"
    "  --junction NAME TARGET     a junction (Windows folder link) NAME to TARGET\n"
    "  --many N FOLDER            N one-line files FOLDER/00001.txt ... (a folder of many entries)\n"
    "  --comment TEXT             the archive comment\n"
    "  --corrupt-data N           flip one data byte of the N-th entry (from 1) after its CRC is recorded\n"
    "  --corrupt-header-crc N     give the N-th entry's header (from 1) a wrong CRC\n"
    "  --declared-size N BYTES    the N-th entry's header (from 1) declares BYTES of data, whatever is stored\n"
    "  --split-before N           the N-th entry's data begins in an earlier volume\n"
    "  --split-after N            the N-th entry's data goes on in a later volume\n"
    "  --encrypted N              the N-th entry's header marks its data encrypted\n"
    "  --volume V                 the archive is volume V (from 1) of a set\n"
    "  --more-volumes             with --volume: more volumes follow\n";

// Exits with status 2 for a bad command line, apart from 1 for a thrown failure and 0 for success.
// Being noreturn lets callers use the parsed value right after the check.
[[noreturn]] void Usage(const std::string& why) {
  std::cerr << "mkrar: " << why << "\n" << kUsage;
  std::exit(2);
}

std::uint64_t Number(const char* text) {
  const std::optional<std::uint64_t> n = qlx::ParseCount(text);
  if (!n) Usage(std::string("not a number: ") + text);
  return *n;
}

// Turns a 1-based entry number into a 0-based index, so "3" gives 2. A value of 0 is refused, as
// is anything ParseCount rejects.
int Index(const char* text) {
  const std::optional<std::uint64_t> n = qlx::ParseCount(text, 1000000);
  if (!n || *n < 1) Usage(std::string("not an entry number: ") + text);
  return static_cast<int>(*n - 1);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> utf8_args;
  std::vector<char*> utf8_argv;
  try {
    // Runs before any argv[i] is read, so every option value and path below is UTF-8. On Windows
    // an unreadable command line ends the run with status 1.
    qlx::tools::UseUtf8Arguments(argc, argv, utf8_args, utf8_argv);
  } catch (const std::exception& e) {
    std::cerr << "mkrar: " << e.what() << "\n";
    return 1;
  }
  using qlx::mkrar::Entry;
  std::string archive;
  std::string base;
  std::vector<Entry> entries;
  qlx::mkrar::Options options;
  // Changes to entries by their number, applied once all are known.
  std::vector<std::pair<int, std::function<void(Entry&)>>> changes;
  // `i` is the option's own position, and its values are argv[i+1] to argv[i+count]. With argc 3
  // and "--file" at i=1, 1+2 >= 3, so the second value is missing and Usage is called.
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
        // Affects only the PATHs that follow, because positional paths are read as they are met. A
        // later -C replaces this base.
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
      } else if (arg == "--hardlink" || arg == "--filecopy" || arg == "--junction") {
        need(i, 2);
        entries.push_back(arg == "--hardlink"   ? Entry::HardLink(argv[i + 1], argv[i + 2])
                          : arg == "--filecopy" ? Entry::FileCopy(argv[i + 1], argv[i + 2])
                                                : Entry::Junction(argv[i + 1], argv[i + 2]));
        i += 2;
      } else if (arg == "--many") {
        need(i, 2);
        const std::uint64_t count = Number(argv[i + 1]);
        const std::string folder = argv[i + 2];
        for (std::uint64_t n = 1; n <= count; ++n) {
          char name[32];
          std::snprintf(name, sizeof(name), "%05llu.txt", static_cast<unsigned long long>(n));
          entries.push_back(Entry::File(folder + "/" + name, "line " + std::to_string(n) + "\n"));
        }
        i += 2;
      } else if (arg == "--declared-size") {
        need(i, 2);
        const std::uint64_t bytes = Number(argv[i + 2]);
        // The entry number comes first and the byte count second. The change waits because the
        // entry it names may only be added later on the command line.
        changes.emplace_back(Index(argv[i + 1]), [bytes](Entry& e) { e.declared_size = bytes; });
        i += 2;
      } else if (arg == "--split-before" || arg == "--split-after" || arg == "--encrypted") {
        need(i, 1);
        // `arg` is captured by value, because the loop's variable is gone by the time the change
        // runs. It picks which one flag to set.
        changes.emplace_back(Index(argv[i + 1]), [arg](Entry& e) {
          if (arg == "--split-before") e.split_before = true;
          if (arg == "--split-after") e.split_after = true;
          if (arg == "--encrypted") e.encrypted = true;
        });
        ++i;
      } else if (arg == "--volume") {
        need(i, 1);
        // Going through Index refuses 0, and adding 1 back keeps the volume 1-based, so "--volume
        // 2" stores 2.
        options.volume = Index(argv[++i]) + 1;
      } else if (arg == "--more-volumes") {
        options.more_volumes = true;
      } else if (arg == "--comment") {
        need(i, 1);
        options.comment = argv[++i];
      } else if (arg == "--corrupt-data") {
        need(i, 1);
        // Stored as a 0-based index like the other entry numbers. It is not checked against the
        // entry count here.
        options.corrupt_data = Index(argv[++i]);
      } else if (arg == "--corrupt-header-crc") {
        need(i, 1);
        options.corrupt_header_crc = Index(argv[++i]);
      } else if (arg.size() > 1 && arg[0] == '-') {
        Usage("unknown option " + arg);
      } else if (archive.empty()) {
        archive = arg;
      } else {
        // Read from disk under base/arg but stored in the archive under arg as given.
        auto more = qlx::mkrar::EntriesFromDisk(base.empty() ? arg : base + "/" + arg, arg);
        entries.insert(entries.end(), more.begin(), more.end());
      }
    }
    if (archive.empty()) Usage("no archive named");
    // Changes are applied in command-line order once every entry is known. An index past the end
    // ends the run: with two entries, "--encrypted 3" gives index 2 and "no entry 3".
    for (auto& [index, change] : changes) {
      if (index >= static_cast<int>(entries.size())) Usage("no entry " + std::to_string(index + 1));
      change(entries[static_cast<std::size_t>(index)]);
    }
    qlx::mkrar::WriteArchive(archive, entries, options);
  } catch (const std::exception& e) {
    std::cerr << "mkrar: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
