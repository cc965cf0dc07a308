// HTTP download: one GET per connection, the header skipped up to its empty
// line (CR ignored, so bare LF line ends count too) and the body written into a
// file, a bounded text, or both. A body sent with "Transfer-Encoding: chunked"
// is decoded; a body with a Content-Length ends as soon as that many bytes have
// arrived; any other body runs until the server closes the connection. The
// status is not looked at: an error page is a body like any other. A close
// before the header's empty line, a body short of its length or of its last
// chunk, and a reset connection are failures. A file target is written into a
// new file beside it, flushed and put in its place only on success, keeping the
// target's permission bits, so a failure leaves it as it was; a read-only target
// or one held open elsewhere is refused before any connection. Host
// and path with a byte below 0x20 (CR and LF among them) are refused before
// anything is touched (last error 10022); "mem://" names are never a target.
// The time-out (1..30000 ms, any other value 30000) bounds the connect; the
// transfer fails after 30 s without a byte. Blocks the calling (main) thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/rt_string.h"

// 1 when the transfer ended normally, else 0 with the socket layer's last
// error kept. Port 0 is 80. The buffer receives at most size - 1 body bytes
// and a zero after them.
int32_t http_get(std::string_view host, std::string_view path, int32_t port, const char* file, char* buffer,
                 int32_t size, int32_t ms);
int32_t http_get_file(const RtString& host, const RtString& path, int32_t port, const RtString& file,
                      int32_t ms);
// The body's first m characters up to its first zero byte ("" for m <= 0 or
// when nothing arrived).
RtString http_get_string(const RtString& host, const RtString& path, int32_t port, int32_t m, int32_t ms);
