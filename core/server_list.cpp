/*
 * Keeps the update addresses in `order_` as two parts: first the addresses that have not failed,
 * then a tail of `failed_` addresses that have failed, with the latest failure at the end.
 * `Failed` rotates an address to the end of the list, and `Add` inserts a new address just before
 * the failed tail. `Recall` must run before `Keep` can write anything. It loads the persisted
 * failures into `kept_` and replays them through `Failed`, oldest first. `FromFirstThatWorks`
 * calls `Failed` and `Keep` after each attempt, so both the order in memory and the record follow
 * every result.
 */
#include "core/server_list.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <random>

#include "core/download.h"
#include "core/ini.h"
#include "core/run_endings.h"
#include "platform/atomic_file.h"
#include "platform/file_read.h"
#include "platform/numbers.h"

namespace qlx::core {

namespace {

// How much a failure tells the player (see FromFirstThatWorks): the higher,
// the more.
int Telling(const qlx::Failure& failure) {
  // A refusal with its own message (an outdated or expired list) weighs 4. One with the
  // server-error message weighs 2, the same as a verification or manifest failure.
  if (const auto* refused = dynamic_cast<const ManifestRefused*>(&failure))
    return std::strcmp(refused->text(), kServerError) != 0 ? 4 : 2;
  if (dynamic_cast<const ServerCompressed*>(&failure) != nullptr) return 3;
  if (failure.kind() == qlx::ErrorKind::Verification || failure.kind() == qlx::ErrorKind::BadManifest) return 2;
  if (dynamic_cast<const RetryLater*>(&failure) != nullptr) return 1;
  return 0;
}

// Reads of the failure record are capped at 64 KiB.
constexpr std::size_t kRecordLimit = 64 * 1024;

}  // namespace

std::string BusyNotice(std::chrono::milliseconds left) {
  // Rounds up to whole seconds: 1200 ms shows "2 s", and anything of 1000 ms or less shows "1 s".
  const auto seconds = std::max<long long>(1, std::chrono::ceil<std::chrono::seconds>(left).count());
  return "O servidor de atualizações está ocupado. Nova tentativa em " + std::to_string(seconds) + " s...";
}

ServerList::ServerList(const std::string& base_urls) {
  std::size_t start = 0;
  // Uses `<=` so that the item after a trailing ';' is visited too. "a;;b" yields "a", "" and "b",
  // and the empty one is dropped; an empty string loops once and adds nothing.
  while (start <= base_urls.size()) {
    std::size_t end = base_urls.find(';', start);
    if (end == std::string::npos) end = base_urls.size();
    std::string item = base_urls.substr(start, end - start);
    const std::size_t first = item.find_first_not_of(" \t");
    const std::size_t last = item.find_last_not_of(" \t");
    // For "  x " the first and last non-blank positions are both 2, which keeps "x".
    if (first != std::string::npos) order_.push_back(item.substr(first, last - first + 1));
    start = end + 1;
  }
}

bool IsUpdateAddress(std::string_view address) {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (address.substr(0, scheme.size()) != scheme) continue;
    const std::string_view rest = address.substr(scheme.size());
    const std::size_t slash = rest.find('/');
    // A slash at 0 means an empty host. Everything after the host must be exactly "/updateqlx/".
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
  // Checks whether the address is already in the failed tail. With a,b,c and failed_=1, Failed(b)
  // gives a,c,b with failed_=2. Failed(c) then gives a,b,c and failed_ stays 2.
  const bool had_failed = found >= order_.end() - static_cast<std::ptrdiff_t>(failed_);
  std::rotate(found, found + 1, order_.end());
  if (!had_failed) ++failed_;
}

void ServerList::Add(const std::string& base_url) {
  if (std::find(order_.begin(), order_.end(), base_url) != order_.end()) return;
  // After the insert, any earlier-start failure of this address found in `kept_` sends it straight
  // to the end.
  order_.insert(order_.end() - static_cast<std::ptrdiff_t>(failed_), base_url);
  for (const auto& [address, when] : kept_)
    if (address == base_url) Failed(base_url);  // failed at an earlier start
}

void ServerList::Recall(const std::string& record, std::int64_t now) {
  // The record path is set before the read, so a missing file still lets `Keep` create one later.
  record_ = record;
  kept_.clear();
  std::string content;
  try {
    content = qlx::ReadWholeFile(record, kRecordLimit);
  } catch (const qlx::Failure&) {
    return;  // none yet, or unreadable: nothing is known to have failed
  }
  for (int n = 1;; ++n) {
    const std::optional<std::string> address = qlx::ini::Get(content, "Falhas", "Endereco" + std::to_string(n));
    const std::optional<std::string> when = qlx::ini::Get(content, "Falhas", "Quando" + std::to_string(n));
    // Reading stops at the first missing pair, so the entries must be numbered 1..n without gaps.
    if (!address || !when) break;
    const std::optional<std::uint64_t> seconds = qlx::ParseCount(*when);
    // A failure of more than a day ago is forgotten; one dated ahead of the
    // clock (a clock set back) too, lest it stay for longer than a day.
    if (!seconds || static_cast<std::int64_t>(*seconds) > now ||
        now - static_cast<std::int64_t>(*seconds) >= kFailureKeptFor.count())
      continue;
    kept_.emplace_back(*address, static_cast<std::int64_t>(*seconds));
  }
  // Sorting oldest first means that replaying `Failed` leaves the newest failure last. `Failed`
  // ignores an address that is not in `order_` yet; `Add` replays it when that address is added.
  std::stable_sort(kept_.begin(), kept_.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
  for (const auto& [address, when] : kept_) Failed(address);
}

void ServerList::Keep(qlx::Runtime& runtime, const std::string& base_url, bool failed) {
  // With one address there is no order to keep.
  if (record_.empty() || (order_.size() < 2 && kept_.empty())) return;
  const auto found = std::find_if(kept_.begin(), kept_.end(), [&](const auto& item) { return item.first == base_url; });
  // A success of an address that was never recorded changes nothing in the record.
  if (!failed && found == kept_.end()) return;
  if (found != kept_.end()) kept_.erase(found);
  // A repeat failure is erased above and appended again with the current time, so it becomes the
  // newest entry.
  if (failed)
    kept_.emplace_back(base_url, std::chrono::duration_cast<std::chrono::seconds>(
                                     std::chrono::system_clock::now().time_since_epoch()).count());
  // The content is rebuilt from scratch and numbered from 1, so `Recall`'s gap-free scan reads
  // every entry.
  std::string content;
  for (std::size_t i = 0; i < kept_.size(); ++i) {
    const std::string n = std::to_string(i + 1);
    content = qlx::ini::Set(content, "Falhas", "Endereco" + n, "'" + kept_[i].first + "'");
    content = qlx::ini::Set(content, "Falhas", "Quando" + n, std::to_string(kept_[i].second));
  }
  if (kept_.empty()) {
    DeleteIfPresent(runtime, record_);
    return;
  }
  // A folder that cannot keep it loses only the order at later starts.
  try {
    qlx::ReplaceFileAtomically(record_, content);
  } catch (const qlx::Failure&) {
  }
}

void ServerList::FromFirstThatWorks(qlx::Runtime& runtime,
                                    const std::function<void(const std::string& base_url)>& attempt,
                                    RunStatus* status) {
  std::exception_ptr told;
  int told_weight = -1;
  for (int round = 0; round < 2; ++round) {
    std::optional<std::chrono::seconds> retry;
    // A copy is needed because `Failed` rotates `order_` mid-loop; the copy lets each address be
    // tried exactly once per round.
    const std::vector<std::string> order = order_;  // Failed reorders the list
    for (std::size_t i = 0; i < order.size(); ++i) {
      const std::string& base_url = order[i];
      if (status != nullptr) status->SetMoreServers(i + 1 < order.size());
      // Called in a handler: keeps the failure being handled when it tells as much or more.
      auto weigh = [&](const qlx::Failure& failure) {
        const int weight = Telling(failure);
        // The test is strict, so a later failure of equal weight replaces the earlier one.
        if (weight < told_weight) return;
        told = std::current_exception();
        told_weight = weight;
      };
      try {
        attempt(base_url);
        Keep(runtime, base_url, false);
        return;
      } catch (const RetryLater& later) {
        // Keeps the shortest wait of at most `kMaxRetryWait`. A longer wait is still weighed but
        // does not start a second round.
        if (later.wait() <= kMaxRetryWait && (!retry || later.wait() < *retry)) retry = later.wait();
        weigh(later);
      } catch (const qlx::Failure& failure) {
        // A local fault leaves both the order and the record untouched.
        if (IsLocalFault(failure.kind())) throw;
        weigh(failure);
      }
      Failed(base_url);
      Keep(runtime, base_url, true);
      if (status != nullptr && i + 1 < order.size()) status->Notice(kNextServerNotice);
    }
    if (!retry || round > 0) break;
    std::random_device seed;
    // The added delay is up to a quarter of the wait: for 8 s it is 0..2000 ms, with a floor of
    // 0..250 ms.
    std::uniform_int_distribution<long long> jitter(0, std::max<long long>(250, retry->count() * 250));
    const auto until = std::chrono::steady_clock::now() + *retry + std::chrono::milliseconds(jitter(seed));
    while (std::chrono::steady_clock::now() < until) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (status != nullptr) status->Notice(BusyNotice(left));
      // Sleeps in slices of at most 50 ms, so the countdown keeps updating and the window keeps
      // answering.
      runtime.WaitForMessages(static_cast<int>(std::clamp<long long>(left.count(), 1, 50)));
      runtime.PumpMessages();
    }
    if (status != nullptr) status->Clear();
  }
  std::rethrow_exception(told);
}

}  // namespace qlx::core
