// The transfer control over libcurl's multi interface. Single-threaded: every
// curl call happens on the caller's (GUI) thread inside one of the control's
// operations; between operations the transfer simply waits in the socket.
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <utility>

#include "platform/failure.h"
#include "platform/http_contract.h"
#include "platform/http_transfer.h"
#include "platform/runtime.h"

namespace qlx {

namespace {

using Clock = std::chrono::steady_clock;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) Raise(ErrorKind::LibraryMissing, "libcurl cannot start");
  });
}

class CurlTransfer final : public HttpTransfer {
 public:
  explicit CurlTransfer(const HttpSettings& settings) : settings_(settings), progress_(settings_) {
    GlobalInit();
    multi_ = curl_multi_init();
    if (multi_ == nullptr) Raise(ErrorKind::LibraryMissing, "libcurl cannot start");
  }
  ~CurlTransfer() override {
    Reset();
    curl_multi_cleanup(multi_);
  }
  CurlTransfer(const CurlTransfer&) = delete;
  CurlTransfer& operator=(const CurlTransfer&) = delete;

  void SetURL(const std::string& url) override { url_ = url; }

  void WatchSilence(std::function<void(std::chrono::milliseconds, std::chrono::milliseconds)> watch) override { watch_ = std::move(watch); }

  void Execute(const std::string& operation, const std::string& request_headers) override {
    Reset();
    if (operation != "GET") Raise(ErrorKind::InvalidProcedureCall, "unsupported operation " + operation);
    url_handle_ = curl_url();
    if (url_handle_ == nullptr) Raise(ErrorKind::Network, "out of memory");
    if (curl_url_set(url_handle_, CURLUPART_URL, url_.c_str(), 0) != CURLUE_OK)
      Raise(ErrorKind::Network, "unusable address: " + url_);
    char* scheme = nullptr;
    curl_url_get(url_handle_, CURLUPART_SCHEME, &scheme, 0);
    const std::string scheme_text = scheme != nullptr ? scheme : "";
    curl_free(scheme);
    if (scheme_text != "http" && scheme_text != "https")
      Raise(ErrorKind::Network, "not an http:// or https:// address: " + url_);
    char* port = nullptr;
    if (curl_url_get(url_handle_, CURLUPART_PORT, &port, 0) == CURLUE_NO_PORT && scheme_text == "http")
      curl_url_set(url_handle_, CURLUPART_PORT, std::to_string(settings_.remote_port).c_str(), 0);
    curl_free(port);

    for (const std::string& line : http::RequestHeaderLines(request_headers)) {
      curl_slist* grown = curl_slist_append(request_headers_, line.c_str());
      if (grown == nullptr) Raise(ErrorKind::Network, "out of memory");
      request_headers_ = grown;
    }

    easy_ = curl_easy_init();
    if (easy_ == nullptr) Raise(ErrorKind::Network, "out of memory");
    error_text_[0] = '\0';
    curl_easy_setopt(easy_, CURLOPT_CURLU, url_handle_);
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, request_headers_);
    curl_easy_setopt(easy_, CURLOPT_USERAGENT, "qlx-launcher/" QLX_LAUNCHER_VERSION " (Linux)");
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    // An https request never goes on over plain http.
    curl_easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, http::RedirectSchemes(scheme_text == "https").c_str());
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy_, CURLOPT_MAXREDIRS, static_cast<long>(settings_.max_redirects));
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings_.connect_timeout.count()));
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings_.ca_file.empty()) curl_easy_setopt(easy_, CURLOPT_CAINFO, settings_.ca_file.c_str());
    // No proxy is stored with the control, and the launcher reads no environment.
    curl_easy_setopt(easy_, CURLOPT_PROXY, "");
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, 64L * 1024);
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, error_text_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::OnHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CurlTransfer::OnBody);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    if (curl_multi_add_handle(multi_, easy_) != CURLM_OK) Raise(ErrorKind::Network, "cannot start the request");
    started_ = true;
    Drive();
  }

  bool StillExecuting() override {
    if (!Waiting()) return false;
    Drive();
    if (!Waiting()) return false;
    WaitOnSocket();
    return Waiting();
  }

  void CheckResponse() override {
    http::CheckAnswer({started_, final_headers_, final_status_, failure_}, url_, [this] { Stop(); });
  }

  int StatusCode() override { return final_headers_ ? final_status_ : 0; }

  std::string GetHeader(const std::string& name) override {
    if (!final_headers_) return "";
    return http::HeaderValue(headers_, name);
  }

  std::vector<std::uint8_t> GetChunk(std::size_t size) override {
    if (!started_) Raise(ErrorKind::Network, "no request was made");
    http::CheckPortionSize(size, settings_);
    bool first = true;
    for (;;) {
      ResumeWhenDrained(size);
      if (Buffered() >= size || (done_ && failure_.empty())) return body_.Take(std::min(size, Buffered()));
      if (done_) Raise(ErrorKind::Network, failure_);
      if (first) {
        first = false;
        Drive();
        continue;
      }
      Services().PumpMessages();
      WaitOnSocket();
    }
  }

 private:
  bool Waiting() const { return started_ && !done_ && !final_headers_; }
  std::size_t Buffered() const { return body_.Buffered(); }

  // Lets curl go on, and read the socket again, once the caller has taken all
  // but an eighth of what the buffer may hold (or less than `wanted` is left).
  // The kernel's socket buffer keeps receiving meanwhile, so the link stays
  // busy; stepping curl for every 1 KiB portion instead costs more than the
  // transfer's own work, and a refill into a nearly drained buffer moves few
  // bytes (see OnBody).
  void ResumeWhenDrained(std::size_t wanted) {
    const std::size_t low = std::max(settings_.buffer_limit / 8, wanted);
    if (paused_ && !done_ && Buffered() <= low) {
      paused_ = false;
      curl_easy_pause(easy_, CURLPAUSE_CONT);  // may deliver held bytes at once
    }
    if (!done_ && !paused_ && Buffered() <= low) Drive();
  }

  // One non-blocking step of the transfer.
  void Drive() {
    if (easy_ == nullptr || done_) return;
    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &queued)) {
      if (msg->msg != CURLMSG_DONE) continue;
      done_ = true;
      if (msg->data.result != CURLE_OK) {
        failure_ = error_text_[0] != '\0' ? error_text_ : curl_easy_strerror(msg->data.result);
        failure_ += " (" + url_ + ")";
      } else if (!final_headers_) {
        final_headers_ = true;  // a response that ended with its last header block
        final_status_ = block_status_;
        headers_ = block_headers_;
      }
    }
    if (activity_) {
      activity_ = false;
      idle_ = Clock::duration::zero();
    }
  }

  // Sleeps on the socket for at most one poll interval, then steps the
  // transfer. Only time spent here counts toward the request time-out.
  void WaitOnSocket() {
    if (easy_ == nullptr || done_) return;
    const auto start = Clock::now();
    curl_multi_poll(multi_, nullptr, 0, kPollIntervalMs, nullptr);
    Drive();
    if (!done_ && !paused_) {
      const Clock::duration waited = Clock::now() - start;
      idle_ += waited;
      if (idle_ >= settings_.request_timeout) {
        Stop();
        failure_ = "no answer from the server for " +
                   std::to_string(settings_.request_timeout.count()) + " ms (" + url_ + ")";
      } else if (!progress_.Waited(waited)) {
        Stop();
        failure_ = progress_.Failure() + " (" + url_ + ")";
      } else if (watch_) {
        watch_(std::chrono::duration_cast<std::chrono::milliseconds>(progress_.Silence()), settings_.min_progress_window);
      }
    }
  }

  // Ends the transfer where it stands; what is buffered stays readable.
  void Stop() {
    if (easy_ != nullptr && !done_) curl_multi_remove_handle(multi_, easy_);
    done_ = true;
    if (failure_.empty() && !final_headers_) failure_ = "the request was stopped";
  }

  void Reset() {
    if (easy_ != nullptr) {
      curl_multi_remove_handle(multi_, easy_);
      curl_easy_cleanup(easy_);
      easy_ = nullptr;
    }
    curl_slist_free_all(request_headers_);
    request_headers_ = nullptr;
    curl_url_cleanup(url_handle_);
    url_handle_ = nullptr;
    started_ = done_ = paused_ = activity_ = final_headers_ = false;
    failure_.clear();
    final_status_ = block_status_ = 0;
    headers_.clear();
    block_headers_.clear();
    body_.Clear();
    idle_ = Clock::duration::zero();
    progress_.Reset();
  }

  // curl hands over every header line of every response, the redirects and
  // interim (1xx) responses included. The control keeps the lines of the
  // current block and decides at its blank line whether it is the final one:
  // neither interim nor a redirect that curl is about to follow.
  static std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<CurlTransfer*>(user);
    const std::size_t n = size * count;
    self->activity_ = true;
    self->progress_.Received(n);
    if (self->final_headers_) return n;  // trailers of a chunked body
    std::string_view line(data, n);
    if (line.rfind("HTTP/", 0) == 0) {
      self->block_headers_.clear();
      self->block_status_ = 0;
      std::size_t sp = line.find(' ');
      if (sp != std::string_view::npos) {
        int code = 0;
        for (std::size_t i = sp + 1; i < line.size() && std::isdigit(static_cast<unsigned char>(line[i])); ++i)
          code = code * 10 + (line[i] - '0');
        self->block_status_ = code;
      }
      return n;
    }
    if (http::Trim(line).empty()) {
      const int status = self->block_status_;
      const bool interim = status >= 100 && status < 200;
      const bool redirect = status >= 300 && status < 400 && http::HasHeader(self->block_headers_, "Location");
      if (!interim && !redirect) {
        self->final_headers_ = true;
        self->final_status_ = status;
        self->headers_ = std::move(self->block_headers_);
        self->block_headers_.clear();
      }
      return n;
    }
    http::AddHeaderLine(self->block_headers_, line);
    return n;
  }

  // Body bytes go to the buffer; when it would grow beyond its limit the
  // transfer pauses and curl keeps the bytes until GetChunk has drained it.
  static std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* self = static_cast<CurlTransfer*>(user);
    const std::size_t n = size * count;
    // Pausing only above half the limit while ResumeWhenDrained resumes at an
    // eighth, or at a portion (at most half): bytes that curl hands over again
    // after a resume are always taken, so a resume can never meet an immediate pause.
    if (self->Buffered() > self->settings_.buffer_limit / 2 && self->Buffered() + n > self->settings_.buffer_limit) {
      self->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    self->activity_ = true;
    self->progress_.Received(n);
    // Each byte is moved at most about once in the buffer (and, as curl reads
    // only into a nearly drained buffer, most bytes never).
    self->body_.Append(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(data), n));
    return n;
  }

  HttpSettings settings_;
  std::string url_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  CURLU* url_handle_ = nullptr;
  curl_slist* request_headers_ = nullptr;
  char error_text_[CURL_ERROR_SIZE] = {};

  bool started_ = false;   // Execute has set up a request
  bool done_ = false;      // curl has finished, or the control stopped the transfer
  std::string failure_;    // why the transfer failed; empty while it has not
  bool paused_ = false;    // curl holds bytes until the buffer drains
  bool activity_ = false;  // bytes arrived since the last step
  Clock::duration idle_{};  // silence of the server while the control waited
  http::ProgressGuard progress_;
  std::function<void(std::chrono::milliseconds, std::chrono::milliseconds)> watch_;

  int block_status_ = 0;
  http::HeaderList block_headers_;
  bool final_headers_ = false;
  int final_status_ = 0;
  http::HeaderList headers_;

  // Body bytes not yet taken: at most the larger of buffer_limit and half of
  // it plus one delivery of curl (CURLOPT_BUFFERSIZE).
  http::BodyBuffer body_;
};

}  // namespace

std::unique_ptr<HttpTransfer> MakeHttpTransfer(const HttpSettings& settings) {
  return std::make_unique<CurlTransfer>(settings);
}

}  // namespace qlx
