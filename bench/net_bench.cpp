// Networking speed, each case beside a minimal reference in the same run:
// - session routing: 64 joined peers send texts to each other through the
//   session host (text messages per second, median and 99th percentile of the
//   time from send to arrival), beside a relay of the same packets written here
//   with poll;
// - HTTP download of a 100 MB file into a file, beside a plain recv loop that
//   writes what arrives into a file, both from the same server thread.
// Everything runs inside a private network namespace on its loopback (see
// tests/net_namespace.h); the bench refuses to run where it cannot make one.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime_state.h"
#include "net/http_download.h"
#include "net/session.h"
#include "net/session_commands.h"
#include "net_namespace.h"
#include "services/threads.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int PEERS = 64;
constexpr int TEXTS_PER_PEER = 1500;
// With 64 peers this keeps at most 512 texts under way in total, so the latencies include the
// queueing behind that many texts.
constexpr int WINDOW = 8;  // texts a peer has under way at once
// The first eight bytes carry the send time as a double and the rest stay zero, so this must not
// drop below sizeof(double).
constexpr int TEXT_SIZE = 32;
constexpr int RUNS = 5;
constexpr size_t FILE_SIZE = 100u << 20;

double now_us() { return std::chrono::duration<double, std::micro>(Clock::now().time_since_epoch()).count(); }

int connect_loopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    close(fd);
    return -1;
  }
  // Without this, small packets could be held back until earlier ones are acknowledged, and the
  // latencies would show that wait.
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

int listen_loopback(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  listen(fd, 128);
  return fd;
}

bool send_all(int fd, const void* data, size_t n) {
  // send may take only part of the bytes, so the loop goes on from where it stopped. MSG_NOSIGNAL
  // turns a closed connection into a false result instead of a SIGPIPE that ends the process.
  const char* p = static_cast<const char*>(data);
  while (n) {
    ssize_t k = send(fd, p, n, MSG_NOSIGNAL);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool read_exact(int fd, void* data, size_t n) {
  // Blocks until all n bytes are in; a close or an error before that gives false, with the buffer
  // possibly part filled.
  char* p = static_cast<char*>(data);
  while (n) {
    ssize_t k = recv(fd, p, n, 0);
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

std::vector<uint8_t> wire(uint8_t type, uint16_t to, uint16_t from, const void* payload, uint16_t n) {
  std::vector<uint8_t> w(SESS_HEADER_SIZE + n);
  // The header takes the payload length second, ahead of both ids. A null payload is fine when n
  // is 0, as in the relay's id answer.
  sess_header_write({type, n, to, from}, w.data());
  if (n) std::memcpy(w.data() + SESS_HEADER_SIZE, payload, n);
  return w;
}

// One announced peer: its connection and the id the host gave it.
struct Peer {
  int fd;
  uint16_t id;
  // Received bytes that do not yet make up a whole packet.
  std::vector<uint8_t> input;
  // Texts this peer has sent that have not yet reached its neighbour; the arrival at the
  // neighbour's connection lowers it.
  int under_way = 0;
  int sent = 0;
};

struct RoutingResult {
  double texts_per_second;
  double median_us;
  double p99_us;
};

// Connects and announces the peers, then lets each send its texts to the next
// peer, WINDOW at a time, until every text has arrived.
bool drive_peers(uint16_t port, RoutingResult& result) {
  std::vector<Peer> peers(PEERS);
  for (Peer& p : peers) {
    p.fd = connect_loopback(port);
    if (p.fd < 0) return false;
    uint8_t announce[SESS_ANNOUNCE_SIZE] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0, 0, 'p'};
    std::vector<uint8_t> w = wire(SESS_PACKET_ANNOUNCE, 0, 0, announce, SESS_ANNOUNCE_SIZE);
    // Only a header is read here; the new id stands in its recipient field, low byte first, so
    // bytes 0x02 0x01 give 258.
    uint8_t answer[SESS_HEADER_SIZE];
    if (!send_all(p.fd, w.data(), w.size()) || !read_exact(p.fd, answer, sizeof answer)) return false;
    p.id = static_cast<uint16_t>(answer[3] | answer[4] << 8);
  }
  // An arriving text names its sender only by id, and this finds the peer whose window it frees.
  std::map<uint16_t, int> index_of;
  for (int i = 0; i < PEERS; ++i) index_of[peers[i].id] = i;
  std::vector<double> latencies;
  latencies.reserve(PEERS * TEXTS_PER_PEER);
  std::vector<pollfd> fds(PEERS);
  double start = now_us();
  // The number of latencies doubles as the count of arrivals: the loop ends at 64 * 1500 = 96000.
  while (latencies.size() < static_cast<size_t>(PEERS * TEXTS_PER_PEER)) {
    for (int i = 0; i < PEERS; ++i) {
      Peer& p = peers[i];
      while (p.under_way < WINDOW && p.sent < TEXTS_PER_PEER) {
        // Taken before the packet is built, so building and sending count towards the latency.
        // Both ends run in this process, so the stamp can be compared with a later now_us
        // directly.
        double stamp = now_us();
        uint8_t payload[TEXT_SIZE] = {};
        std::memcpy(payload, &stamp, sizeof stamp);
        // The modulo closes the ring: peer 63 sends to peer 0.
        std::vector<uint8_t> w = wire(SESS_PACKET_TEXT, peers[(i + 1) % PEERS].id, p.id, payload, TEXT_SIZE);
        // This one thread both sends and receives, so nothing is read while a send blocks; WINDOW
        // bounds how much can pile up unread.
        send_all(p.fd, w.data(), w.size());
        ++p.under_way;
        ++p.sent;
      }
      fds[i] = {p.fd, POLLIN, 0};
    }
    // Five seconds without any arrival fail the run, since a lost text would otherwise leave the
    // loop waiting for a count it cannot reach.
    if (poll(fds.data(), fds.size(), 5000) <= 0) return false;
    for (int i = 0; i < PEERS; ++i) {
      if (!(fds[i].revents & POLLIN)) continue;
      Peer& p = peers[i];
      uint8_t chunk[65536];
      ssize_t k = recv(p.fd, chunk, sizeof chunk, 0);
      if (k <= 0) continue;
      p.input.insert(p.input.end(), chunk, chunk + k);
      size_t at = 0;
      // One recv can end inside a packet or hold several. Each packet is taken to be a text of
      // this one size, so a packet of another size would shift all that follow it.
      while (p.input.size() - at >= SESS_HEADER_SIZE + TEXT_SIZE) {
        const uint8_t* packet = p.input.data() + at;
        uint16_t from = static_cast<uint16_t>(packet[5] | packet[6] << 8);
        double stamp;
        std::memcpy(&stamp, packet + SESS_HEADER_SIZE, sizeof stamp);
        latencies.push_back(now_us() - stamp);
        // The credit goes to the sender, not to the peer whose connection was read, so the sender
        // can refill its window in the next round.
        --peers[index_of[from]].under_way;
        at += SESS_HEADER_SIZE + TEXT_SIZE;
      }
      // Drops the whole packets and keeps an incomplete tail for the next recv to finish.
      p.input.erase(p.input.begin(), p.input.begin() + static_cast<long>(at));
    }
  }
  double seconds = (now_us() - start) / 1e6;
  for (Peer& p : peers) close(p.fd);
  std::sort(latencies.begin(), latencies.end());
  result.texts_per_second = static_cast<double>(latencies.size()) / seconds;
  // With 96000 sorted latencies the median is at index 48000 and the 99th percentile at 95040,
  // which leaves 959 after it.
  result.median_us = latencies[latencies.size() / 2];
  result.p99_us = latencies[latencies.size() * 99 / 100];
  return true;
}

bool route_through_session(uint16_t port, RoutingResult& result) {
  // sess_host and sess_stop are given no session, so the global must be set before them. The
  // session is stopped before its mutex is destroyed and its memory freed.
  g_session = sess_create();
  bool ok = sess_host(port) == 1 && drive_peers(port, result);
  sess_stop();
  mutex_destroy(&g_session->mutex);
  delete g_session;
  g_session = nullptr;
  return ok;
}

// The reference: reads whole packets with poll, answers announcements with the
// next id and forwards each text to its recipient's connection.
void reference_relay(int listener, std::atomic<bool>& stop) {
  // Slot 0 stays the listener; the connections follow from slot 1, which is why the later loops
  // start there.
  std::vector<pollfd> fds{{listener, POLLIN, 0}};
  std::map<int, std::vector<uint8_t>> input;
  std::map<uint16_t, int> fd_of;
  uint16_t next_id = SESS_FIRST_PLAYER_ID;
  while (!stop) {
    // The 10 ms limit lets an idle relay look at the stop flag again.
    if (poll(fds.data(), fds.size(), 10) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      int fd = accept(listener, nullptr, nullptr);
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fds.push_back({fd, POLLIN, 0});
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      uint8_t chunk[65536];
      ssize_t k = recv(fds[i].fd, chunk, sizeof chunk, 0);
      if (k <= 0) {
        close(fds[i].fd);
        // Erasing slot 3 moves the old slot 4 into its place; i drops to 2 and the loop's
        // increment brings it back to 3, so no connection is passed over. As i is at least 1 here,
        // it cannot wrap below zero.
        fds.erase(fds.begin() + static_cast<long>(i--));
        continue;
      }
      std::vector<uint8_t>& in = input[fds[i].fd];
      in.insert(in.end(), chunk, chunk + k);
      size_t at = 0;
      while (in.size() - at >= SESS_HEADER_SIZE) {
        uint16_t n = static_cast<uint16_t>(in[at + 1] | in[at + 2] << 8);
        // The payload has not fully arrived, so the packet stays in the buffer until a later recv
        // completes it.
        if (in.size() - at < static_cast<size_t>(SESS_HEADER_SIZE + n)) break;
        uint16_t to = static_cast<uint16_t>(in[at + 3] | in[at + 4] << 8);
        if (in[at] == SESS_PACKET_ANNOUNCE) {
          // The connection is recorded under the id before the answer goes out, and next_id only
          // moves on while the answer is built, so both use the same id.
          fd_of[next_id] = fds[i].fd;
          std::vector<uint8_t> w = wire(SESS_PACKET_ID_ASSIGNED, next_id++, 0, nullptr, 0);
          send_all(fds[i].fd, w.data(), w.size());
        } else if (in[at] == SESS_PACKET_TEXT && fd_of.count(to)) {
          // Header and payload go out unchanged, so the recipient still sees the sender's id and
          // the send time. A text to an unknown id is skipped.
          send_all(fd_of[to], in.data() + at, SESS_HEADER_SIZE + n);
        }
        at += SESS_HEADER_SIZE + n;
      }
      in.erase(in.begin(), in.begin() + static_cast<long>(at));
    }
  }
  for (size_t i = 1; i < fds.size(); ++i) close(fds[i].fd);
}

bool route_through_reference(uint16_t port, RoutingResult& result) {
  int listener = listen_loopback(port);
  std::atomic<bool> stop{false};
  std::thread relay(reference_relay, listener, std::ref(stop));
  bool ok = drive_peers(port, result);
  // The relay uses both the stop flag and the listener, so it has to be joined before the listener
  // is closed and this function returns.
  stop = true;
  relay.join();
  close(listener);
  return ok;
}

// Serves the file to every connection: reads the request, sends a header and the bytes.
void file_server(int listener, const std::vector<char>& file, int connections) {
  // Serves one connection at a time and returns after the given number, so the caller must make
  // exactly that many or its join will wait.
  for (int c = 0; c < connections; ++c) {
    int fd = accept(listener, nullptr, nullptr);
    std::string request;
    char part[4096];
    // The request may arrive in pieces; it is read up to its blank line, and its path is not
    // looked at.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t k = recv(fd, part, sizeof part, 0);
      if (k <= 0) break;
      request.append(part, static_cast<size_t>(k));
    }
    std::string header = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(file.size()) + "\r\n\r\n";
    send_all(fd, header.data(), header.size());
    send_all(fd, file.data(), file.size());
    close(fd);
  }
}

// The reference client: the same request, recv into a 16 KB buffer, the header
// skipped, the rest written to the file.
bool plain_download(uint16_t port, const char* path) {
  int fd = connect_loopback(port);
  const char request[] = "GET /big HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  // The minus 1 leaves out the string's terminating zero.
  send_all(fd, request, sizeof request - 1);
  int out = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char buffer[16384];
  std::string header;
  bool in_header = true;
  ssize_t k;
  while ((k = recv(fd, buffer, sizeof buffer, 0)) > 0) {
    size_t body = 0;
    if (in_header) {
      header.append(buffer, static_cast<size_t>(k));
      size_t end = header.find("\r\n\r\n");
      if (end == std::string::npos) continue;
      in_header = false;
      // header holds every byte so far, so its size less end and 4 is the body part of this chunk.
      // The server's header has 46 bytes with end at 42: a first chunk of 16384 holds 16338 body
      // bytes, and writing starts at offset 46.
      body = static_cast<size_t>(k) - (header.size() - end - 4);
    }
    if (write(out, buffer + body, static_cast<size_t>(k) - body) < 0) break;
  }
  close(out);
  close(fd);
  // Zero means the server closed after sending; a recv error leaves k negative and a failed write
  // leaves it positive, and both give false.
  return k == 0;
}

double median(std::vector<double> v) {
  // Sorts its own copy, so the caller's order stays. The list must not be empty; with five runs
  // this picks index 2.
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  net_namespace_enter(argc, argv);
  if (!net_namespace_active()) {
    std::fprintf(stderr, "net_bench: needs a private network namespace; not run\n");
    return 1;
  }
  std::vector<double> ours_rate, ref_rate, ours_median, ref_median, ours_p99, ref_p99;
  for (int run = 0; run < RUNS; ++run) {
    RoutingResult ours{}, reference{};
    // Each run takes two fresh ports, from 28000 and 28001 up to 28008 and 28009, clear of the
    // HTTP port below.
    uint16_t port = static_cast<uint16_t>(28000 + 2 * run);
    if (!route_through_session(port, ours) || !route_through_reference(static_cast<uint16_t>(port + 1), reference)) {
      std::fprintf(stderr, "net_bench: a routing run failed\n");
      return 1;
    }
    ours_rate.push_back(ours.texts_per_second);
    ref_rate.push_back(reference.texts_per_second);
    ours_median.push_back(ours.median_us);
    ref_median.push_back(reference.median_us);
    ours_p99.push_back(ours.p99_us);
    ref_p99.push_back(reference.p99_us);
  }
  std::printf("session routing, %d peers, %d texts each (median of %d runs)\n", PEERS, TEXTS_PER_PEER, RUNS);
  std::printf("%-28s %12s %12s %8s\n", "", "session", "poll relay", "ratio");
  // The ratio is taken between the two medians, not as a median of each run's ratio. Above 1
  // favours the session here, while in the latency rows below it favours the relay.
  std::printf("%-28s %12.0f %12.0f %8.2f\n", "texts per second", median(ours_rate), median(ref_rate),
              median(ours_rate) / median(ref_rate));
  std::printf("%-28s %12.0f %12.0f %8.2f\n", "latency median (us)", median(ours_median), median(ref_median),
              median(ours_median) / median(ref_median));
  std::printf("%-28s %12.0f %12.0f %8.2f\n", "latency 99th percentile (us)", median(ours_p99), median(ref_p99),
              median(ours_p99) / median(ref_p99));

  std::vector<char> file(FILE_SIZE);
  // Keeps bits 24 to 31 of the product as the byte, so i = 1 gives 158; the content is the same in
  // every run.
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<char>(i * 2654435761u >> 24);
  const uint16_t http_port = 28100;
  int listener = listen_loopback(http_port);
  // Two downloads per run make ten connections, the number the server waits for. It reads file by
  // reference, so file has to live until the join.
  std::thread server(file_server, listener, std::cref(file), 2 * RUNS);
  std::string out = "/tmp/torvane-net-bench-" + std::to_string(getpid());
  std::vector<double> ours_mb, ref_mb;
  for (int run = 0; run < RUNS; ++run) {
    auto t0 = Clock::now();
    // Both timings cover connecting, receiving and writing to the same path.
    int32_t ok = http_get("127.0.0.1", "/big", http_port, out.c_str(), nullptr, 0, 5000);
    double ours_s = std::chrono::duration<double>(Clock::now() - t0).count();
    t0 = Clock::now();
    bool plain_ok = plain_download(http_port, out.c_str());
    double ref_s = std::chrono::duration<double>(Clock::now() - t0).count();
    if (ok != 1 || !plain_ok) {
      std::fprintf(stderr, "net_bench: a download failed\n");
      return 1;
    }
    // The size comes to 100 MB of 1048576 bytes, so a download of 0.05 s counts as 2000 MB per
    // second.
    ours_mb.push_back(FILE_SIZE / 1048576.0 / ours_s);
    ref_mb.push_back(FILE_SIZE / 1048576.0 / ref_s);
  }
  server.join();
  close(listener);
  unlink(out.c_str());
  std::printf("\nHTTP download of %zu MB into a file (median of %d runs)\n", FILE_SIZE >> 20, RUNS);
  std::printf("%-28s %12s %12s %8s\n", "", "http_get", "plain recv", "ratio");
  std::printf("%-28s %12.0f %12.0f %8.2f\n", "MB per second", median(ours_mb), median(ref_mb),
              median(ours_mb) / median(ref_mb));
  return 0;
}
