#include "core/ini.h"

#include <vector>

#include "platform/paths.h"

namespace qlx::ini {

namespace {

struct Line {
  std::string_view text;  // without its line end
  std::size_t begin;      // offset of the line in the content
  std::size_t end;        // offset just past its line end
};

std::vector<Line> SplitLines(std::string_view content) {
  std::vector<Line> lines;
  std::size_t pos = 0;
  while (pos < content.size()) {
    std::size_t nl = content.find('\n', pos);
    std::size_t next = (nl == std::string_view::npos) ? content.size() : nl + 1;
    std::size_t stop = (nl == std::string_view::npos) ? content.size() : nl;
    if (stop > pos && content[stop - 1] == '\r') --stop;
    lines.push_back({content.substr(pos, stop - pos), pos, next});
    pos = next;
  }
  return lines;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  std::size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// The section name of a "[name]" line, or nullopt for other lines.
std::optional<std::string_view> SectionName(std::string_view line) {
  std::string_view t = Trim(line);
  if (t.empty() || t[0] != '[') return std::nullopt;
  std::size_t close = t.find(']');
  std::string_view name = t.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
  return Trim(name);
}

bool IsComment(std::string_view line) {
  std::string_view t = Trim(line);
  return !t.empty() && t[0] == ';';
}

// Splits a key line into trimmed name and value; a line without '=' is a name
// with an empty value.
void SplitKey(std::string_view line, std::string_view& name, std::string_view& value) {
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) {
    name = Trim(line);
    value = {};
  } else {
    name = Trim(line.substr(0, eq));
    value = Trim(line.substr(eq + 1));
  }
}

std::size_t SkipBom(std::string_view content) {
  return content.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
}

// Locates the first section and, in it, the first key line. `section_at` is the
// index of the section line (npos when absent), `key_at` of the key line (npos
// when absent), `last_at` of the section's last non-blank line.
struct Found {
  std::size_t section_at = std::string_view::npos;
  std::size_t key_at = std::string_view::npos;
  std::size_t last_at = std::string_view::npos;
};

Found Locate(const std::vector<Line>& lines, std::string_view section, std::string_view key) {
  Found f;
  std::string_view want_section = Trim(section), want_key = Trim(key);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto name = SectionName(lines[i].text);
    if (f.section_at == std::string_view::npos) {
      if (name && NamesEqual(*name, want_section)) {
        f.section_at = i;
        f.last_at = i;
      }
      continue;
    }
    if (name) break;  // the next section ends ours
    if (Trim(lines[i].text).empty()) continue;
    f.last_at = i;
    if (IsComment(lines[i].text) || f.key_at != std::string_view::npos) continue;
    std::string_view k, v;
    SplitKey(lines[i].text, k, v);
    if (!k.empty() && NamesEqual(k, want_key)) f.key_at = i;
  }
  return f;
}

}  // namespace

std::optional<std::string> Get(std::string_view content, std::string_view section, std::string_view key) {
  content.remove_prefix(SkipBom(content));
  auto lines = SplitLines(content);
  Found f = Locate(lines, section, key);
  if (f.key_at == std::string_view::npos) return std::nullopt;
  std::string_view k, v;
  SplitKey(lines[f.key_at].text, k, v);
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    v = v.substr(1, v.size() - 2);
  return std::string(v);
}

std::string Set(std::string_view content, std::string_view section, std::string_view key,
                std::string_view value) {
  std::size_t bom = SkipBom(content);
  std::string_view body = content.substr(bom);
  auto lines = SplitLines(body);
  Found f = Locate(lines, section, key);
  // New lines follow the file's own line ends; a file without any gets CR LF.
  const bool lf_only = body.find('\n') != std::string_view::npos && body.find("\r\n") == std::string_view::npos;
  const std::string eol = lf_only ? "\n" : "\r\n";
  const std::string key_line = std::string(Trim(key)) + "=" + std::string(value);

  std::string out(content.substr(0, bom));
  if (f.key_at != std::string_view::npos) {
    const Line& l = lines[f.key_at];
    out += body.substr(0, l.begin);
    out += key_line;
    out += body.substr(l.begin + l.text.size());  // keeps the line's own line end
    return out;
  }
  if (f.section_at != std::string_view::npos) {
    const Line& last = lines[f.last_at];
    out += body.substr(0, last.end);
    if (last.end == body.size() && (body.empty() || body.back() != '\n')) out += eol;
    out += key_line + eol;
    out += body.substr(last.end);
    return out;
  }
  out += body;
  if (!body.empty() && body.back() != '\n') out += eol;
  out += "[" + std::string(Trim(section)) + "]" + eol + key_line + eol;
  return out;
}

std::string Read(std::string_view content, std::string_view section, std::string_view key) {
  constexpr std::size_t kReceiveBuffer = 5000;  // characters, the terminating zero included
  std::optional<std::string> value = Get(content, section, key);
  if (!value) return "";
  if (value->size() > kReceiveBuffer - 1) value->resize(kReceiveBuffer - 1);
  return *value;
}

}  // namespace qlx::ini
