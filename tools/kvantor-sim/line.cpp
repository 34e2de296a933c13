// The register's side of the line: a new pseudo-terminal or an existing device, raw.
#include <fcntl.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "register_parts.h"

namespace kvsim::parts {
namespace {

// Raw at 19200 baud. vmin is the fewest bytes a read waits for: for the register's own side of a
// device it is 1, so that a read of the idle line fails with EAGAIN (the descriptor is
// non-blocking) and only a hang-up reads as 0; with 0 an idle line would read as 0 too.
void SetRaw(int fd, cc_t vmin) {
    termios t{};
    if (tcgetattr(fd, &t) != 0) return;
    cfmakeraw(&t);
    cfsetispeed(&t, B19200);
    cfsetospeed(&t, B19200);
    t.c_cflag |= CLOCAL | CREAD;
    t.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS | CSTOPB | PARENB);
    t.c_iflag &= ~static_cast<tcflag_t>(IXON | IXOFF | IXANY);
    t.c_cc[VMIN] = vmin;
    t.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &t);
}

bool OpenPty(Opened *out, std::string *error) {
    int master = -1, slave = -1;
    char name[128] = {};
    if (openpty(&master, &slave, name, nullptr, nullptr) != 0) {
        if (error) *error = std::string("openpty: ") + std::strerror(errno);
        return false;
    }
    SetRaw(slave, 0);  // the driver's side: it sets its own mode
    // The slave is not kept open: a driver may then take it with exclusive access, and a close
    // by the driver shows up here as a hang-up rather than going unnoticed.
    close(slave);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fcntl(master, F_SETFD, FD_CLOEXEC);
    out->fd = master;
    out->slave = name;
    return true;
}

bool OpenDevice(const std::string &path, Opened *out, std::string *error) {
    const int fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    if (isatty(fd)) SetRaw(fd, 1);
    out->fd = fd;
    return true;
}

bool PointLink(const std::string &link, const std::string &target, std::string *error) {
    const std::string temp = link + ".new";
    unlink(temp.c_str());
    if (symlink(target.c_str(), temp.c_str()) != 0 || rename(temp.c_str(), link.c_str()) != 0) {
        if (error) *error = link + ": " + std::strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

}  // namespace

bool OpenLine(const Options &options, Opened *out, std::string *error) {
    if (options.device.empty() ? !OpenPty(out, error) : !OpenDevice(options.device, out, error))
        return false;
    if (!options.linkPath.empty() && !out->slave.empty() &&
        !PointLink(options.linkPath, out->slave, error)) {
        close(out->fd);
        return false;
    }
    return true;
}

}  // namespace kvsim::parts
