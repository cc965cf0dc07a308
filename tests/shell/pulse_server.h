// Test helpers: a sound server of the test's own (a PulseAudio user daemon
// with one null sink, in a private folder for its socket, state and
// configuration, reached by nothing else), which a test kills and starts
// again, recordings of that sink's monitor (parec writing raw 22050 Hz
// stereo 16-bit frames to a file), and the client tools' answers. This
// process's client settings point at the server while the object lives and
// are put back when it goes. Every process is ended by its own id and
// reaped; waits are bounded.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace pulse_test {

constexpr const char* SINK = "torvane_test";

// A child process with its own environment and its output in files. It is
// killed when this process ends in any way (a crash or an abort on a
// sanitizer's report included), so no server outlives its test.
class Child {
 public:
  Child() = default;
  Child(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& out,
        const std::string& err) {
    // Everything the child needs is made before the fork: it only opens and execs.
    std::vector<std::string> a = args, e = env;
    std::vector<char*> argv, envp;
    for (std::string& s : a) argv.push_back(s.data());
    for (std::string& s : e) envp.push_back(s.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(127);
      int in = open("/dev/null", O_RDONLY);
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      int r = open(err.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (in < 0 || o < 0 || r < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(r, 2) < 0) _exit(127);
      execvpe(argv[0], argv.data(), envp.data());
      _exit(127);
    }
  }
  Child(Child&& other) noexcept : pid_(other.pid_) { other.pid_ = -1; }
  Child& operator=(Child&& other) noexcept {
    end();
    std::swap(pid_, other.pid_);
    return *this;
  }
  ~Child() { end(); }

  // An ended child is reaped here, so its id is never signalled afterwards.
  bool alive() {
    if (pid_ <= 0) return false;
    if (waitpid(pid_, nullptr, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }
  void end(int signal = SIGKILL) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
};

inline std::string read_all(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class PulseServer {
 public:
  PulseServer() {
    char name[] = "/tmp/torvane_pulse_XXXXXX";
    if (mkdtemp(name) == nullptr) return;
    folder_ = name;
    for (const char* sub : {"/run", "/state", "/home"}) mkdir((folder_ + sub).c_str(), 0700);
    std::ofstream(folder_ + "/client.conf") << "autospawn = no\n";
    socket_ = folder_ + "/run/native";
    // The client library in this process (SDL loads it) and the tools.
    client_ = {{"PULSE_SERVER", "unix:" + socket_},
               {"PULSE_CLIENTCONFIG", folder_ + "/client.conf"},
               {"PULSE_COOKIE", folder_ + "/state/cookie"}};
    for (const auto& [key, value] : client_) {
      const char* old = std::getenv(key.c_str());
      saved_[key] = old ? std::optional<std::string>(old) : std::nullopt;
      setenv(key.c_str(), value.c_str(), 1);
    }
  }

  ~PulseServer() {
    daemon_.end();
    for (const auto& [key, value] : saved_) {
      if (value) {
        setenv(key.c_str(), value->c_str(), 1);
      } else {
        unsetenv(key.c_str());
      }
    }
    if (!folder_.empty()) {
      std::error_code ignored;
      std::filesystem::remove_all(folder_, ignored);
    }
  }

  // Starts the daemon and waits until it takes connections; false after 10 s.
  bool start() {
    std::vector<std::string> env = environment();
    // No session bus, so the daemon never starts one of its own.
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + folder_ + "/no-bus");
    env.push_back("XDG_RUNTIME_DIR=" + folder_ + "/run");
    env.push_back("PULSE_RUNTIME_PATH=" + folder_ + "/run");
    env.push_back("PULSE_STATE_PATH=" + folder_ + "/state");
    daemon_ = Child({"pulseaudio", "-n", "--daemonize=no", "--system=no", "--use-pid-file=no",
                     "--exit-idle-time=-1", "--disable-shm=yes", "--realtime=no", "--high-priority=no",
                     "--log-target=stderr", "--log-level=error",
                     std::string("--load=module-null-sink sink_name=") + SINK + " rate=22050 channels=2",
                     "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket_},
                    env, "/dev/null", folder_ + "/daemon.log");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      if (!daemon_.alive()) return false;
      if (accepts()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The daemon ends at once, as a crashed or restarted server does.
  void kill() { daemon_.end(SIGKILL); }

  // Records the sink's monitor into `name` in the folder; the path.
  std::string record(Child& recorder, const std::string& name) {
    std::string path = folder_ + "/" + name;
    recorder = Child({"parec", std::string("--device=") + SINK + ".monitor", "--raw", "--format=s16le",
                      "--rate=22050", "--channels=2", "--latency-msec=20"},
                     environment(), path, folder_ + "/parec.log");
    return path;
  }

  // Runs a client tool against the server and gives what it printed; empty
  // when it has not ended within 5 s.
  std::string query(const std::vector<std::string>& args) {
    const std::string out = folder_ + "/query.out";
    Child tool(args, environment(), out, folder_ + "/query.log");
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (tool.alive()) {
      if (std::chrono::steady_clock::now() > deadline) return "";
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return read_all(out);
  }

  std::string log() const { return read_all(folder_ + "/daemon.log") + read_all(folder_ + "/parec.log"); }

 private:
  bool accepts() const {
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_.c_str(), sizeof address.sun_path - 1);
    bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(s);
    return ok;
  }

  std::vector<std::string> environment() const {
    std::vector<std::string> env = {"HOME=" + folder_ + "/home"};
    if (const char* path = std::getenv("PATH")) env.push_back(std::string("PATH=") + path);
    for (const auto& [key, value] : client_) env.push_back(key + "=" + value);
    return env;
  }

  std::string folder_, socket_;
  std::map<std::string, std::string> client_;
  std::map<std::string, std::optional<std::string>> saved_;
  Child daemon_;
};

}  // namespace pulse_test
