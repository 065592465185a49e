// The transfer control over WinHTTP.
//
// WinHTTP's synchronous calls block, so a worker thread of the control runs
// them: it opens the request, follows redirects itself (to count them and to
// keep them to http and https), and streams the body into a bounded buffer,
// leaving the connection unread while the buffer is full. The GUI thread never
// blocks on the network: it waits on the worker's event together with the
// window's messages (MsgWaitForMultipleObjectsEx) for at most one poll interval
// at a time, and takes portions out of the buffer.
//
// Ownership: the worker and the control share one State; a control that is
// reset or destroyed tells the worker to stop and does not wait for it. The
// worker ends at its next step (at the latest when the server's silence reaches
// the request time-out) and closes its WinHTTP handles itself.
#include "platform/system_library_win.h"  // <windows.h>, <winhttp.h> and winhttp's functions

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>

#include "platform/failure.h"
#include "platform/http_contract.h"
#include "platform/http_transfer.h"
#include "platform/runtime.h"

namespace qlx {

namespace {

using platform::Narrow;
using platform::WinHttp;
using platform::Widen;

using http::HeaderList;

std::string WinHttpErrorText(DWORD code) {
  if (code >= WINHTTP_ERROR_BASE && code <= WINHTTP_ERROR_LAST) {
    wchar_t* buffer = nullptr;
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     ::GetModuleHandleW(L"winhttp.dll"), code, 0,
                                     reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring text = n > 0 && buffer != nullptr ? std::wstring(buffer, n) : std::wstring();
    if (buffer != nullptr) ::LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L'.')) text.pop_back();
    if (!text.empty()) return Narrow(text) + " (" + std::to_string(code) + ")";
    switch (code) {
      case ERROR_WINHTTP_TIMEOUT: return "the operation timed out";
      case ERROR_WINHTTP_CANNOT_CONNECT: return "cannot connect";
      case ERROR_WINHTTP_CONNECTION_ERROR: return "the connection broke";
      case ERROR_WINHTTP_SECURE_FAILURE: return "the server's certificate is not trusted";
      case ERROR_WINHTTP_NAME_NOT_RESOLVED: return "the server's name cannot be resolved";
      default: return "WinHTTP error " + std::to_string(code);
    }
  }
  return platform::ErrorText(code);
}

// The parts of an http:// or https:// address.
struct Address {
  bool secure = false;
  std::wstring host;
  INTERNET_PORT port = 0;
  std::wstring path;  // path and query, at least "/"
  std::string text;   // the address as given
};

// Parses an absolute address; false for anything but http and https.
bool ParseAddress(const std::string& url, int default_http_port, Address& out) {
  std::wstring wide;
  try {
    wide = Widen(url);
  } catch (const Failure&) {
    return false;
  }
  if (wide.find_first_of(L" \t\r\n") != std::wstring::npos) return false;
  const std::size_t scheme_end = wide.find(L"://");
  if (scheme_end == std::wstring::npos) return false;
  std::wstring scheme = wide.substr(0, scheme_end);
  for (wchar_t& c : scheme) c = static_cast<wchar_t>(::towlower(c));
  if (scheme != L"http" && scheme != L"https") return false;
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  parts.dwExtraInfoLength = static_cast<DWORD>(-1);
  if (!WinHttp().WinHttpCrackUrl(wide.c_str(), static_cast<DWORD>(wide.size()), 0, &parts)) return false;
  if (parts.nScheme != INTERNET_SCHEME_HTTP && parts.nScheme != INTERNET_SCHEME_HTTPS) return false;
  if (parts.dwHostNameLength == 0) return false;
  out.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  out.host.assign(parts.lpszHostName, parts.dwHostNameLength);
  out.path.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  if (parts.lpszExtraInfo != nullptr) {
    std::wstring extra(parts.lpszExtraInfo, parts.dwExtraInfoLength);
    extra = extra.substr(0, extra.find(L'#'));  // a fragment is never sent
    out.path += extra;
  }
  if (out.path.empty()) out.path = L"/";
  // Whether the address names its port: after the host, before the path.
  const std::size_t authority = scheme_end + 3;
  const std::size_t authority_end = wide.find_first_of(L"/?#", authority);
  const std::wstring host_port = wide.substr(authority, authority_end == std::wstring::npos ? std::wstring::npos
                                                                                           : authority_end - authority);
  const std::size_t bracket = host_port.rfind(L']');
  const bool names_port = host_port.find(L':', bracket == std::wstring::npos ? 0 : bracket) != std::wstring::npos;
  out.port = parts.nPort;
  if (!names_port && !out.secure) out.port = static_cast<INTERNET_PORT>(default_http_port);
  out.text = url;
  return true;
}

// The address a Location header points to, seen from `base`.
std::string Resolve(const Address& base, const std::string& location) {
  if (location.find("://") != std::string::npos) return location;
  const std::string scheme = base.secure ? "https:" : "http:";
  if (location.rfind("//", 0) == 0) return scheme + location;
  const std::string origin = scheme + "//" + Narrow(base.host) + ":" + std::to_string(base.port);
  if (!location.empty() && location.front() == '/') return origin + location;
  std::string path = Narrow(base.path.substr(0, base.path.find(L'?')));
  path = path.substr(0, path.rfind('/') + 1);
  return origin + path + location;
}

class Handle {
 public:
  Handle() = default;
  explicit Handle(HINTERNET h) : h_(h) {}
  ~Handle() { Close(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  Handle& operator=(HINTERNET h) {
    Close();
    h_ = h;
    return *this;
  }
  HINTERNET get() const { return h_; }
  // Gives the handle up without closing it (someone else closed it).
  void Release() { h_ = nullptr; }
  void Close() {
    if (h_ != nullptr) WinHttp().WinHttpCloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HINTERNET h_ = nullptr;
};

// One WinHTTP session for every request of a control: the connections it
// keeps open (keep-alive) serve the next request to the same server. Shared
// with the workers, which may outlive the control.
struct Session {
  Handle handle;
  std::string failure;  // why there is no handle
};

std::shared_ptr<Session> OpenSession(const HttpSettings& settings) {
  auto session = std::make_shared<Session>();
  session->handle = WinHttp().WinHttpOpen(L"qlx-launcher/" QLX_LAUNCHER_VERSION " (Windows)",
                                          WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                          WINHTTP_NO_PROXY_BYPASS, 0);
  if (session->handle.get() == nullptr) {
    session->failure = "WinHTTP cannot start: " + WinHttpErrorText(::GetLastError());
    return session;
  }
  const int connect_ms = static_cast<int>(settings.connect_timeout.count());
  const int request_ms = static_cast<int>(settings.request_timeout.count());
  WinHttp().WinHttpSetTimeouts(session->handle.get(), connect_ms, connect_ms, request_ms, request_ms);
  DWORD protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2 | WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_3;
  if (!WinHttp().WinHttpSetOption(session->handle.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols)) {
    protocols = WINHTTP_FLAG_SECURE_PROTOCOL_TLS1_2;  // a system without TLS 1.3
    WinHttp().WinHttpSetOption(session->handle.get(), WINHTTP_OPTION_SECURE_PROTOCOLS, &protocols, sizeof protocols);
  }
  return session;
}

// What the worker and the GUI thread share. Every field below the mutex is
// guarded by it; `changed` is set after each change the GUI thread may wait for.
struct State {
  State() : changed(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~State() { ::CloseHandle(changed); }
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  void Signal() { ::SetEvent(changed); }

  HANDLE changed;
  std::mutex mutex;
  std::condition_variable room;  // the worker waits here for room in the buffer
  bool stop = false;             // the control no longer wants the transfer
  bool final_headers = false;    // the final response's headers are in
  int final_status = 0;
  HeaderList headers;
  bool done = false;             // the worker has ended
  std::string failure;           // why the transfer failed; empty while it has not
  http::BodyBuffer body;         // not yet taken
  // While the worker waits for a response's header block: since when, and
  // the request it waits on, which the control closes when it gives the wait
  // up (closing a request handle ends a call blocked on it).
  std::optional<std::chrono::steady_clock::time_point> headers_since;
  // While the worker waits for body bytes (the buffer not full): since when.
  // The control gives the wait up once it reaches min_progress_window: then
  // nothing came in the last window, whatever came before.
  std::optional<std::chrono::steady_clock::time_point> body_since;
  HINTERNET awaited = nullptr;
  bool awaited_closed = false;  // the control closed it: the worker must not
  std::size_t Buffered() const { return body.Buffered(); }
};

// Reads the raw header block of the request's response.
HeaderList ResponseHeaders(HINTERNET request, std::size_t& bytes) {
  bytes = 0;
  DWORD size = 0;
  WinHttp().WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, nullptr, &size,
                        WINHTTP_NO_HEADER_INDEX);
  HeaderList out;
  if (size == 0) return out;
  std::wstring raw(size / sizeof(wchar_t) + 1, L'\0');
  if (!WinHttp().WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX, raw.data(),
                             &size, WINHTTP_NO_HEADER_INDEX))
    return out;
  raw.resize(size / sizeof(wchar_t));
  const std::string text = Narrow(raw);
  bytes = text.size();
  std::string_view rest = text;
  bool first = true;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    if (first) {  // the status line
      first = false;
      continue;
    }
    http::AddHeaderLine(out, line);
  }
  return out;
}

// The system's proxy for an address, as the player's other programs use it:
// the user's Internet settings (automatic detection, a configuration script or
// a named proxy with its exceptions). Sets nothing for a direct connection.
void UseSystemProxy(HINTERNET session, HINTERNET request, const Address& address) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (!WinHttp().WinHttpGetIEProxyConfigForCurrentUser(&config)) return;
  const std::wstring url = Widen(address.text);
  WINHTTP_PROXY_INFO chosen{};
  bool use = false;
  if (config.fAutoDetect || config.lpszAutoConfigUrl != nullptr) {
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (config.lpszAutoConfigUrl != nullptr) {
      options.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = config.lpszAutoConfigUrl;
    } else {
      options.dwFlags = WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    options.fAutoLogonIfChallenged = TRUE;
    use = WinHttp().WinHttpGetProxyForUrl(session, url.c_str(), &options, &chosen);
  }
  if (!use && config.lpszProxy != nullptr) {
    chosen.dwAccessType = WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    chosen.lpszProxy = config.lpszProxy;
    chosen.lpszProxyBypass = config.lpszProxyBypass;
    use = true;
    config.lpszProxy = nullptr;  // now owned by `chosen`
    config.lpszProxyBypass = nullptr;
  }
  if (use) WinHttp().WinHttpSetOption(request, WINHTTP_OPTION_PROXY, &chosen, sizeof chosen);
  for (wchar_t* p : {config.lpszAutoConfigUrl, config.lpszProxy, config.lpszProxyBypass, chosen.lpszProxy,
                     chosen.lpszProxyBypass})
    if (p != nullptr) ::GlobalFree(p);
}

class WinHttpTransfer final : public HttpTransfer {
 public:
  explicit WinHttpTransfer(const HttpSettings& settings) : settings_(settings) {
    if (!settings_.ca_file.empty())
      Raise(ErrorKind::InvalidProcedureCall, "a file of trusted authorities is not taken here: the system's store is");
  }
  ~WinHttpTransfer() override { Reset(); }
  WinHttpTransfer(const WinHttpTransfer&) = delete;
  WinHttpTransfer& operator=(const WinHttpTransfer&) = delete;

  void SetURL(const std::string& url) override { url_ = url; }

  void WatchSilence(std::function<void(std::chrono::milliseconds, std::chrono::milliseconds)> watch) override { watch_ = std::move(watch); }

  void Execute(const std::string& operation, const std::string& request_headers) override {
    Reset();
    if (operation != "GET") Raise(ErrorKind::InvalidProcedureCall, "unsupported operation " + operation);
    Address address;
    if (!ParseAddress(url_, settings_.remote_port, address))
      Raise(ErrorKind::Network, "not a usable http:// or https:// address: " + url_);
    std::wstring headers;
    for (const std::string& line : http::RequestHeaderLines(request_headers)) headers += Widen(line) + L"\r\n";
    if (!session_ || session_->handle.get() == nullptr) session_ = OpenSession(settings_);
    state_ = std::make_shared<State>();
    started_ = true;
    std::thread(&WinHttpTransfer::Work, state_, session_, settings_, std::move(address), std::move(headers)).detach();
  }

  bool StillExecuting() override {
    if (!started_) return false;
    {
      std::lock_guard lock(state_->mutex);
      if (state_->final_headers || state_->done) return false;
      ::ResetEvent(state_->changed);
    }
    Wait();
    GiveUpSilence();
    std::lock_guard lock(state_->mutex);
    return !state_->final_headers && !state_->done;
  }

  void CheckResponse() override {
    http::Answer answer;
    answer.started = started_;
    if (started_) {
      std::lock_guard lock(state_->mutex);
      answer.final_headers = state_->final_headers;
      answer.status = state_->final_status;
      answer.failure = state_->failure;
    }
    http::CheckAnswer(answer, url_, [this] { Stop(); });
  }

  int StatusCode() override {
    if (!started_) return 0;
    std::lock_guard lock(state_->mutex);
    return state_->final_headers ? state_->final_status : 0;
  }

  std::string GetHeader(const std::string& name) override {
    if (!started_) return "";
    std::lock_guard lock(state_->mutex);
    if (!state_->final_headers) return "";
    return http::HeaderValue(state_->headers, name);
  }

  std::vector<std::uint8_t> GetChunk(std::size_t size) override {
    if (!started_) Raise(ErrorKind::Network, "no request was made");
    http::CheckPortionSize(size, settings_);
    for (bool first = true;; first = false) {
      {
        std::lock_guard lock(state_->mutex);
        State& s = *state_;
        const bool ended_well = s.done && s.failure.empty();
        if (s.Buffered() >= size || ended_well) return Take(std::min(size, s.Buffered()));
        if (s.done) Raise(ErrorKind::Network, s.failure);
        ::ResetEvent(s.changed);
      }
      if (!first) Services().PumpMessages();
      Wait();
      GiveUpSilence();
    }
  }

 private:
  // Waits for the worker's next change, a window message or one poll interval.
  void Wait() {
    ::MsgWaitForMultipleObjectsEx(1, &state_->changed, kPollIntervalMs, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }

  // The least-progress rule where the worker cannot apply it itself, and the
  // silence told to the watch. The worker's synchronous wait for a header
  // block (WinHttpReceiveResponse) shows no header bytes until the block is
  // whole and lets a server that trickles them hold it as long as it likes;
  // its wait for body bytes (WinHttpQueryDataAvailable) lasts until the
  // system's own time-out. The control gives such a wait up itself (for body
  // bytes once nothing came in one whole window) and closes the request the
  // worker waits on.
  void GiveUpSilence() {
    std::chrono::steady_clock::duration silence{};
    bool give_up = false;
    {
      std::lock_guard lock(state_->mutex);
      State& s = *state_;
      if (s.done) return;
      const auto since = s.final_headers ? s.body_since : s.headers_since;
      if (!since) return;
      silence = std::chrono::steady_clock::now() - *since;
      std::string fault = s.final_headers ? http::SilenceFault(settings_, silence) : http::HeaderWaitFault(settings_, silence);
      if (!fault.empty()) {
        s.failure = fault + " (" + url_ + ")";
        s.done = true;  // for the control; the worker ends on its own
        give_up = true;
      }
    }
    if (give_up) {
      Stop();
      return;
    }
    if (watch_) watch_(std::chrono::duration_cast<std::chrono::milliseconds>(silence), settings_.min_progress_window);
  }

  // Called with the state's mutex held.
  std::vector<std::uint8_t> Take(std::size_t n) {
    State& s = *state_;
    std::vector<std::uint8_t> out = s.body.Take(n);
    if (s.Buffered() <= settings_.buffer_limit / 2) s.room.notify_one();
    return out;
  }

  // Ends the transfer where it stands; what is buffered stays readable. A
  // request whose header block the worker still waits for is closed, which
  // ends the wait on Windows (Wine's WinHTTP goes on waiting until the server
  // ends or falls silent; the worker then sees the stop).
  void Stop() {
    HINTERNET awaited = nullptr;
    {
      std::lock_guard lock(state_->mutex);
      state_->stop = true;
      state_->room.notify_one();
      awaited = state_->awaited;
      state_->awaited = nullptr;
      state_->awaited_closed = awaited != nullptr;
    }
    if (awaited != nullptr) WinHttp().WinHttpCloseHandle(awaited);
  }

  void Reset() {
    if (state_) {
      Stop();
      state_.reset();
    }
    started_ = false;
  }

  // The worker: one request, its redirects, its body.
  static void Work(std::shared_ptr<State> state, std::shared_ptr<Session> session, HttpSettings settings, Address address,
                   std::wstring headers) {
    std::string failure;
    try {
      failure = Transfer(*state, *session, settings, address, headers);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    std::lock_guard lock(state->mutex);
    state->done = true;
    if (!failure.empty() && state->failure.empty()) state->failure = failure + " (" + address.text + ")";
    state->Signal();
  }

  // Empty when the body arrived whole; else why not.
  static std::string Transfer(State& state, Session& shared, const HttpSettings& settings, Address address,
                              const std::wstring& headers) {
    if (shared.handle.get() == nullptr) return shared.failure;
    const Handle& session = shared.handle;

    using Clock = std::chrono::steady_clock;
    // Least progress: the time spent here waiting on the server, and what
    // arrives meanwhile.
    http::ProgressGuard progress(settings);
    const bool started_secure = address.secure;
    Handle connection;
    Handle request;
    for (int redirects = 0;; ++redirects) {
      connection = WinHttp().WinHttpConnect(session.get(), address.host.c_str(), address.port, 0);
      if (connection.get() == nullptr) return WinHttpErrorText(::GetLastError());
      request = WinHttp().WinHttpOpenRequest(connection.get(), L"GET", address.path.c_str(), nullptr, WINHTTP_NO_REFERER,
                                     WINHTTP_DEFAULT_ACCEPT_TYPES, address.secure ? WINHTTP_FLAG_SECURE : 0);
      if (request.get() == nullptr) return WinHttpErrorText(::GetLastError());
      // Redirects are followed here, counted and kept to http and https.
      DWORD no_redirects = WINHTTP_DISABLE_REDIRECTS;
      WinHttp().WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &no_redirects, sizeof no_redirects);
      UseSystemProxy(session.get(), request.get(), address);
      const auto asked = Clock::now();
      {
        std::lock_guard lock(state.mutex);
        if (state.stop) return "the request was stopped";
        state.headers_since = asked;
        state.awaited = request.get();
      }
      const BOOL sent = WinHttp().WinHttpSendRequest(request.get(), headers.empty() ? WINHTTP_NO_ADDITIONAL_HEADERS : headers.c_str(),
                                             headers.empty() ? 0 : static_cast<DWORD>(-1L), WINHTTP_NO_REQUEST_DATA, 0, 0, 0);
      const BOOL received = sent && WinHttp().WinHttpReceiveResponse(request.get(), nullptr);
      const DWORD error = ::GetLastError();
      {
        std::lock_guard lock(state.mutex);
        state.headers_since.reset();
        state.awaited = nullptr;
        if (state.awaited_closed) request.Release();  // the control closed it
        if (state.stop) return "the request was stopped";
      }
      if (!received) return WinHttpErrorText(error);

      DWORD status = 0;
      DWORD size = sizeof status;
      WinHttp().WinHttpQueryHeaders(request.get(), WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                            WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX);
      std::size_t header_bytes = 0;
      auto response_headers = ResponseHeaders(request.get(), header_bytes);
      progress.Received(header_bytes);
      if (!progress.Waited(Clock::now() - asked)) return progress.Failure();
      const std::string location = http::HeaderValue(response_headers, "Location");
      if (status >= 300 && status < 400 && !location.empty()) {
        if (redirects >= settings.max_redirects)
          return "more than " + std::to_string(settings.max_redirects) + " redirects";
        const std::string next = Resolve(address, location);
        if (!ParseAddress(next, 80, address)) return "a redirect to an address that is not http:// or https://: " + next;
        // A request that started on https never goes on over plain http.
        if (!http::RedirectAllowed(started_secure, address.secure))
          return "a redirect from https:// to http://: " + next;
        continue;
      }
      // A length that is not a number makes the reply unusable (as libcurl
      // refuses it).
      if (std::string fault = http::ContentLengthFault(response_headers); !fault.empty()) return fault;
      {
        std::lock_guard lock(state.mutex);
        if (state.stop) return "the request was stopped";
        state.final_headers = true;
        state.final_status = static_cast<int>(status);
        state.headers = std::move(response_headers);
        state.Signal();
      }
      break;
    }

    // The body. A Content-Length that the connection ends short of is a broken
    // transfer, whatever the system's own reading of it.
    http::BodyLength length = [&] {
      std::lock_guard lock(state.mutex);
      return http::BodyLength(state.headers);
    }();
    std::vector<std::uint8_t> piece(64 * 1024);
    for (;;) {
      {
        std::unique_lock lock(state.mutex);
        state.room.wait(lock, [&] { return state.stop || state.Buffered() <= settings.buffer_limit / 2; });
        if (state.stop) return "the request was stopped";
      }
      // The announced length is the body: bytes the server sends beyond it
      // are not part of it (Wine's WinHTTP hands them out when they arrive
      // with the body).
      if (length.Complete()) break;
      // Waits for the server's next bytes, then takes what has come.
      const auto asked = Clock::now();
      {
        std::lock_guard lock(state.mutex);
        if (state.stop) return "the request was stopped";
        state.body_since = asked;
        state.awaited = request.get();
      }
      DWORD available = 0;
      const BOOL queried = WinHttp().WinHttpQueryDataAvailable(request.get(), &available);
      const DWORD query_error = ::GetLastError();
      {
        std::lock_guard lock(state.mutex);
        state.body_since.reset();
        state.awaited = nullptr;
        if (state.awaited_closed) request.Release();  // the control closed it
        if (state.stop) return "the request was stopped";
      }
      if (!queried) return WinHttpErrorText(query_error);
      const auto wanted = static_cast<DWORD>(length.Allowed(std::min<DWORD>(available, static_cast<DWORD>(piece.size()))));
      DWORD got = 0;
      if (wanted > 0 && !WinHttp().WinHttpReadData(request.get(), piece.data(), wanted, &got))
        return WinHttpErrorText(::GetLastError());
      progress.Received(got);
      if (!progress.Waited(Clock::now() - asked)) return progress.Failure();
      if (got == 0) break;
      length.Received(got);
      std::lock_guard lock(state.mutex);
      state.body.Append(std::span<const std::uint8_t>(piece.data(), got));
      state.Signal();
    }
    return length.ShortFault();
  }

  HttpSettings settings_;
  std::string url_;
  bool started_ = false;
  std::function<void(std::chrono::milliseconds, std::chrono::milliseconds)> watch_;
  std::shared_ptr<Session> session_;
  std::shared_ptr<State> state_;
};

}  // namespace

std::unique_ptr<HttpTransfer> MakeHttpTransfer(const HttpSettings& settings) {
  return std::make_unique<WinHttpTransfer>(settings);
}

}  // namespace qlx
