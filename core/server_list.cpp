#include "core/server_list.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <random>

#include "core/download.h"
#include "core/run_endings.h"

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

bool IsUpdateAddress(std::string_view address) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (address.substr(0, scheme.size()) != scheme) continue;
    const std::string_view rest = address.substr(scheme.size());
    const std::size_t slash = rest.find('/');
    if (slash == 0 || slash == std::string_view::npos || rest.substr(slash) != "/updateqlx/") return false;
    for (char c : rest.substr(0, slash))
      if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F || std::string_view("?#;\\").find(c) != std::string_view::npos)
        return false;
    return true;
  }
  return false;
}

void ServerList::Failed(const std::string& base_url) {
  const auto found = std::find(order_.begin(), order_.end(), base_url);
  if (found == order_.end()) return;
  const bool had_failed = found >= order_.end() - static_cast<std::ptrdiff_t>(failed_);
  std::rotate(found, found + 1, order_.end());
  if (!had_failed) ++failed_;
}

void ServerList::Add(const std::string& base_url) {
  if (std::find(order_.begin(), order_.end(), base_url) != order_.end()) return;
  order_.insert(order_.end() - static_cast<std::ptrdiff_t>(failed_), base_url);
}

void ServerList::FromFirstThatWorks(qlx::Runtime& runtime,
                                    const std::function<void(const std::string& base_url)>& attempt) {
  std::exception_ptr last;
  for (int round = 0; round < 2; ++round) {
    std::optional<std::chrono::seconds> retry;
    const std::vector<std::string> order = order_;  // Failed reorders the list
    for (const std::string& base_url : order) {
      try {
        attempt(base_url);
        return;
      } catch (const RetryLater& later) {
        if (later.wait() <= kMaxRetryWait && (!retry || later.wait() < *retry)) retry = later.wait();
        last = std::current_exception();
      } catch (const qlx::Failure& failure) {
        if (IsLocalFault(failure.kind())) throw;
        last = std::current_exception();
      }
      Failed(base_url);
    }
    if (!retry || round > 0) break;
    std::random_device seed;
    std::uniform_int_distribution<long long> jitter(0, std::max<long long>(250, retry->count() * 250));
    const auto until = std::chrono::steady_clock::now() + *retry + std::chrono::milliseconds(jitter(seed));
    while (std::chrono::steady_clock::now() < until) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      runtime.WaitForMessages(static_cast<int>(std::clamp<long long>(left.count(), 1, 50)));
      runtime.PumpMessages();
    }
  }
  std::rethrow_exception(last);
}

}  // namespace qlx::core
