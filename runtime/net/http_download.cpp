// HTTP GET over the socket layer into a file and/or a caller's buffer, with a
// decoder for chunked bodies and the end of a body at its Content-Length.
// Relies on the socket layer, the platform's files (a new file beside the
// target), the file channels (which put it in the target's place on success)
// and runtime strings.
#include "net/http_download.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "net/socket_layer.h"
#include "platform/files.h"
#include "services/file_channel.h"

namespace {

constexpr int WORK_BUFFER_SIZE = 16384;
// Header bytes kept for finding how the body is framed; the rest is only scanned.
constexpr size_t HEADER_KEPT = 65536;
// A transfer ends as a failure after this long without a byte, so a silent
// server cannot hold the program for ever.
constexpr int IDLE_LIMIT_MS = 30000;
// The last error of a refused host or path: the system's "invalid argument".
constexpr int REFUSED_ERROR = 10022;

enum class Step { MORE, COMPLETE, FAILED };

bool has_control_byte(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

std::string request_text(std::string_view host, std::string_view path) {
  std::string r = "GET ";
  r.append(path).append(" HTTP/1.1\r\nHost: ").append(host);
  r += "\r\nAccept: */*\r\nConnection: Close\r\nUser-Agent: Torvane\r\n\r\n";
  return r;
}

std::string lower_trimmed(std::string_view text) {
  size_t first = text.find_first_not_of(" \t");
  size_t last = text.find_last_not_of(" \t");
  std::string out(first == std::string_view::npos ? std::string_view{} : text.substr(first, last - first + 1));
  std::transform(out.begin(), out.end(), out.begin(), [](char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// How the header frames the body: chunked when a Transfer-Encoding field gives
// chunked as the last coding, else the length of the first Content-Length field
// that is a plain decimal number (-1: none, the body runs to the close).
struct BodyFraming {
  bool chunked = false;
  int64_t length = -1;
};

int64_t decimal_or_none(const std::string& text) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos) return -1;
  return std::stoll(text);
}

// The header holds its lines without CR, the status line first.
BodyFraming framing_of(const std::string& header) {
  BodyFraming framing;
  size_t at = header.find('\n');
  while (at != std::string::npos && at + 1 < header.size()) {
    size_t end = header.find('\n', at + 1);
    std::string_view line(header.data() + at + 1, (end == std::string::npos ? header.size() : end) - at - 1);
    size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      std::string name = lower_trimmed(line.substr(0, colon));
      std::string value = lower_trimmed(line.substr(colon + 1));
      if (name == "transfer-encoding") {
        size_t comma = value.rfind(',');
        if (lower_trimmed(comma == std::string::npos ? value : value.substr(comma + 1)) == "chunked") {
          framing.chunked = true;
        }
      } else if (name == "content-length" && framing.length < 0) {
        framing.length = decimal_or_none(value);
      }
    }
    at = end;
  }
  if (framing.chunked) framing.length = -1;
  return framing;
}

int hex_digit(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes the chunked coding: size lines in hexadecimal (extensions after ';'
// skipped), the data, CR LF, and after the size-0 chunk trailer lines up to an
// empty one. Bare LF is taken for CR LF.
class ChunkDecoder {
 public:
  template <typename Sink>
  Step feed(const uint8_t* bytes, size_t n, Sink&& sink) {
    for (size_t i = 0; i < n;) {
      if (state_ == State::DATA) {
        size_t k = static_cast<size_t>(std::min<uint64_t>(remaining_, n - i));
        Step step = sink(bytes + i, k);
        i += k;
        remaining_ -= k;
        if (remaining_ == 0) state_ = State::DATA_END;
        if (step != Step::MORE) return step;
        continue;
      }
      if (!take(bytes[i++])) return Step::FAILED;
      if (state_ == State::DONE) return Step::COMPLETE;
    }
    return Step::MORE;
  }

  bool done() const { return state_ == State::DONE; }

 private:
  enum class State { SIZE, EXTENSION, DATA, DATA_END, TRAILER, DONE };

  bool take(uint8_t c) {
    if (c == '\r') return true;
    switch (state_) {
      case State::SIZE:
        if (c == '\n') return end_of_size_line();
        if (c == ';' || c == ' ' || c == '\t') {
          state_ = State::EXTENSION;
          return true;
        }
        if (hex_digit(c) < 0 || remaining_ >> 56) return false;
        remaining_ = remaining_ * 16 + static_cast<uint64_t>(hex_digit(c));
        digits_ = true;
        return true;
      case State::EXTENSION:
        return c != '\n' || end_of_size_line();
      case State::DATA_END:
        if (c != '\n') return false;
        state_ = State::SIZE;
        digits_ = false;
        return true;
      case State::TRAILER:
        if (c == '\n' && line_empty_) state_ = State::DONE;
        line_empty_ = c == '\n';
        return true;
      case State::DATA:
      case State::DONE:
        break;
    }
    return true;
  }

  bool end_of_size_line() {
    if (!digits_) return false;
    state_ = remaining_ == 0 ? State::TRAILER : State::DATA;
    line_empty_ = true;
    return true;
  }

  State state_ = State::SIZE;
  uint64_t remaining_ = 0;
  bool digits_ = false;
  bool line_empty_ = true;
};

// Where the body goes: the file in full, the buffer while it has room, up to
// the length the header announced (bytes beyond it are dropped).
struct BodyTarget {
  FileReplacement* file;  // null when there is no file
  char* buffer;
  int32_t room;
  int32_t used = 0;
  int64_t length_left = -1;  // -1: no length announced

  // header_chunk: the bytes came in the receive that ended the header; a full
  // buffer ends the transfer only after a later receive. Reaching the length
  // ends it at once.
  Step store(const uint8_t* bytes, size_t n, bool header_chunk) {
    if (length_left >= 0) n = static_cast<size_t>(std::min<int64_t>(length_left, static_cast<int64_t>(n)));
    if (n > 0 && file && !chan_replacement_write(*file, bytes, static_cast<uint32_t>(n))) {
      return Step::FAILED;
    }
    bool buffer_full = false;
    if (n > 0 && buffer && room >= 2) {
      int32_t k = static_cast<int32_t>(std::min<size_t>(static_cast<size_t>(room - 1), n));
      std::memcpy(buffer + used, bytes, static_cast<size_t>(k));
      used += k;
      buffer[used] = 0;
      room -= k;
      buffer_full = !header_chunk && room <= 1;
    }
    if (length_left >= 0) length_left -= static_cast<int64_t>(n);
    return buffer_full || length_left == 0 ? Step::COMPLETE : Step::MORE;
  }
};

Step receive_response(int slot, size_t work_size, BodyTarget& target) {
  std::vector<uint8_t> work(work_size);
  std::string header;
  int line_ends = 0;
  bool in_header = true;
  bool chunked = false;
  ChunkDecoder decoder;
  auto last_byte = std::chrono::steady_clock::now();
  for (;;) {
    int error = 0;
    int got = sock_receive(slot, work.data(), static_cast<int>(work_size - 1), false, &error);
    if (got == -2) {
      auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - last_byte);
      int left = IDLE_LIMIT_MS - static_cast<int>(quiet.count());
      SockWaitEntry entry{slot, SOCK_WAIT_READ, 0};
      if (left <= 0 || sock_wait(&entry, 1, left) == 0) {
        sock_set_last_error(SOCK_ERR_TIMED_OUT);
        return Step::FAILED;
      }
      continue;
    }
    if (got == 0) {
      // The receive answers 0 for a reset as for a close; only the close ends
      // a response, and only one that arrived whole: a header that never reached
      // its empty line is no response.
      bool whole = !in_header && (chunked ? decoder.done() : target.length_left <= 0);
      return error != SOCK_ERR_CONN_RESET && whole ? Step::COMPLETE : Step::FAILED;
    }
    if (got < 0) return Step::FAILED;
    last_byte = std::chrono::steady_clock::now();
    size_t body = 0;
    bool header_chunk = false;
    if (in_header) {
      for (; body < static_cast<size_t>(got) && line_ends < 2; ++body) {
        uint8_t c = work[body];
        if (c == '\r') continue;
        line_ends = c == '\n' ? line_ends + 1 : 0;
        if (header.size() < HEADER_KEPT) header.push_back(static_cast<char>(c));
      }
      if (line_ends < 2) continue;
      in_header = false;
      header_chunk = true;
      BodyFraming framing = framing_of(header);
      chunked = framing.chunked;
      target.length_left = framing.length;
    }
    const uint8_t* bytes = work.data() + body;
    size_t n = static_cast<size_t>(got) - body;
    Step step = chunked ? decoder.feed(bytes, n, [&](const uint8_t* p, size_t k) {
      return target.store(p, k, header_chunk);
    })
                        : target.store(bytes, n, header_chunk);
    if (step != Step::MORE) return step;
  }
}

bool download(std::string_view host, std::string_view path, uint16_t port, int ms, BodyTarget& target) {
  NetAddress address = sock_resolve(std::string(host).c_str(), port);
  if (sock_addr_equal(address, g_net_no_address)) return false;
  int slot = sock_tcp_connect(address, ms);
  if (slot < 0) return false;
  sock_set_blocking(slot, 0);
  size_t work_size = WORK_BUFFER_SIZE;
  if (host.size() + path.size() + 100 > WORK_BUFFER_SIZE - 1) work_size = host.size() + path.size() + 100;
  std::string request = request_text(host, path);
  bool ok = sock_send(slot, request.data(), static_cast<int>(request.size()), nullptr) > 0;
  ok = ok && receive_response(slot, work_size, target) == Step::COMPLETE;
  int error = sock_last_error();
  sock_close(slot);
  if (!ok) sock_set_last_error(error);
  return ok;
}

}  // namespace

int32_t http_get(std::string_view host, std::string_view path, int32_t port, const char* file, char* buffer,
                 int32_t size, int32_t ms) {
  uint16_t target_port = static_cast<uint16_t>(port & 0xFFFF);
  if (target_port == 0) target_port = 80;
  if (has_control_byte(host) || has_control_byte(path)) {
    sock_set_last_error(REFUSED_ERROR);
    return 0;
  }
  // The body goes into a new file beside the target, so that a failed download
  // leaves what was there untouched; a target that cannot be replaced is
  // refused before any connection.
  FileReplacement out;
  if (file && !chan_replacement_begin(out, file)) return 0;
  bool ok = false;
  if (sock_startup()) {
    BodyTarget target{file ? &out : nullptr, buffer, buffer ? size : 0};
    ok = download(host, path, target_port, ms, target);
    int error = sock_last_error();
    sock_shutdown();
    sock_set_last_error(error);
  }
  if (file) ok = chan_replacement_finish(out, file, ok);
  return ok ? 1 : 0;
}

int32_t http_get_file(const RtString& host, const RtString& path, int32_t port, const RtString& file,
                      int32_t ms) {
  return http_get({host.buf, host.length}, {path.buf, path.length}, port, file.buf, nullptr, 0, ms);
}

RtString http_get_string(const RtString& host, const RtString& path, int32_t port, int32_t m, int32_t ms) {
  RtString text;
  str_init(text);
  if (m > 0) {
    str_reserve(text, static_cast<uint32_t>(m), false);
    std::memset(text.buf, 0, text.capacity);
  }
  int32_t size = static_cast<int32_t>(std::min<int64_t>(int64_t{std::max(m, 0)} + 1, INT32_MAX));
  http_get({host.buf, host.length}, {path.buf, path.length}, port, nullptr, m > 0 ? text.buf : nullptr, size, ms);
  str_recount_length(text);
  return text;
}
