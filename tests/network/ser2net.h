// ser2net on 127.0.0.1 in front of a device, for the drivers' tests: raw TCP or telnet with
// RFC 2217, on a port of its own so that tests running side by side never meet.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char **environ;

namespace nettest {

class Ser2net {
  public:
    Ser2net(std::string device, bool telnet) : device_(std::move(device)), telnet_(telnet) {}
    // With more of the connection's options, one "name: value" each (e.g. "chardelay-max: 2000").
    Ser2net(std::string device, bool telnet, std::vector<std::string> options)
        : device_(std::move(device)), telnet_(telnet), options_(std::move(options)) {}
    ~Ser2net() { Stop(); }
    Ser2net(const Ser2net &) = delete;
    Ser2net &operator=(const Ser2net &) = delete;

    static bool Installed() { return access(kProgram, X_OK) == 0; }

    // Starts it on a free port; false with a message when it does not come up.
    bool Start(std::string *error) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            port_ = FreePort();
            if (port_ != 0 && Launch(error)) return true;
        }
        return false;
    }
    // Ends it, and the connection it carries.
    void Stop() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    // Starts it again on the same port.
    bool Restart(std::string *error) {
        Stop();
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (Launch(error)) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
        }
        return false;
    }
    std::string Name() const {
        return std::string(telnet_ ? "rfc2217" : "tcp") + "://127.0.0.1:" + std::to_string(port_);
    }

  private:
    static constexpr const char *kProgram = "/usr/sbin/ser2net";

    // A port the system has just given out and taken back: free, and not the one another test
    // got a moment before.
    static uint16_t FreePort() {
        const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (s < 0) return 0;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        uint16_t port = 0;
        if (bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr *>(&a), &length) == 0)
            port = ntohs(a.sin_port);
        close(s);
        return port;
    }

    // Whether 127.0.0.1:port is being listened on, from the kernel's table.
    bool Listening() const {
        std::ifstream table("/proc/net/tcp");
        std::string line;
        char want[32];
        std::snprintf(want, sizeof want, "0100007F:%04X", port_);
        while (std::getline(table, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (local == want && state == "0A") return true;
        }
        return false;
    }

    bool Launch(std::string *error) {
        const std::string accepter = std::string("  accepter: ") +
                                     (telnet_ ? "telnet(rfc2217),tcp," : "tcp,") + "127.0.0.1," +
                                     std::to_string(port_);
        // kickolduser: a reconnect is let in even while ser2net still holds the old connection.
        std::vector<std::string> args = {kProgram,
                                         "-n",
                                         "-u",
                                         "-Y",
                                         "connection: &register",
                                         "-Y",
                                         accepter,
                                         "-Y",
                                         "  connector: serialdev," + device_ + ",19200n81,local",
                                         "-Y",
                                         "  options:",
                                         "-Y",
                                         "    kickolduser: true"};
        for (const std::string &option : options_) {
            args.push_back("-Y");
            args.push_back("    " + option);
        }
        std::vector<char *> argv;
        for (std::string &a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        const int spawned = posix_spawn(&pid_, kProgram, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = -1;
            *error = "ser2net did not start";
            return false;
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < until) {
            if (Listening()) return true;
            if (waitpid(pid_, nullptr, WNOHANG) == pid_) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        // Another program has the port, or it did not come up: try again.
        Stop();
        *error = "ser2net did not listen on 127.0.0.1:" + std::to_string(port_);
        return false;
    }

    const std::string device_;
    const bool telnet_;
    const std::vector<std::string> options_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

}  // namespace nettest
