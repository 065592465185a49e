// The HTTP transfer control that the main window owns (CorvelUpdater): the
// operations that the download relies on. Execute starts a request and returns
// at once; the request proceeds while the caller pumps window messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qlx {

class HttpTransfer {
 public:
  virtual ~HttpTransfer() = default;

  // The address of the next request.
  virtual void SetURL(const std::string& url) = 0;
  // Starts `operation` ("GET") on the URL with the given extra request header
  // lines (each ending in CR LF). Returns at once.
  virtual void Execute(const std::string& operation, const std::string& request_headers) = 0;
  // True while the request is running.
  virtual bool StillExecuting() = 0;
  // The value of a response header, "" when the response has none.
  virtual std::string GetHeader(const std::string& name) = 0;
  // The next body bytes in order, at most `size`; fewer only for the last
  // portion; empty once the body is exhausted.
  virtual std::vector<std::uint8_t> GetChunk(std::size_t size) = 0;
};

}  // namespace qlx
