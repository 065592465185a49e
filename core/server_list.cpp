#include "core/server_list.h"

#include <algorithm>

namespace qlx::core {

ServerList::ServerList(const std::string& base_urls) {
  std::size_t start = 0;
  while (start <= base_urls.size()) {
    std::size_t end = base_urls.find(';', start);
    if (end == std::string::npos) end = base_urls.size();
    std::string item = base_urls.substr(start, end - start);
    const std::size_t first = item.find_first_not_of(" \t");
    const std::size_t last = item.find_last_not_of(" \t");
    if (first != std::string::npos) order_.push_back(item.substr(first, last - first + 1));
    start = end + 1;
  }
}

void ServerList::Failed(const std::string& base_url) {
  const auto found = std::find(order_.begin(), order_.end(), base_url);
  if (found != order_.end()) std::rotate(found, found + 1, order_.end());
}

}  // namespace qlx::core
