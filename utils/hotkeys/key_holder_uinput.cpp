// The key holder through the kernel's uinput: a virtual keyboard and mouse of the
// program's own, made at the first press, whose key events every program reads as
// a real device's, in Wayland sessions and on the console alike. It needs
// /dev/uinput to be writable, which a udev rule grants.
#include <fcntl.h>
#include <linux/input.h>
#include <linux/uinput.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "hotkeys/key_holder.h"

namespace vox {

namespace {

constexpr char kUinput[] = "/dev/uinput";

std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

class UinputKeyHolder : public KeyHolder {
public:
    ~UinputKeyHolder() override {
        release();
        if (fd_ < 0) return;
        ioctl(fd_, UI_DEV_DESTROY);
        close(fd_);
    }

    std::string press(const std::string& name) override {
        const int code = linux_input_code(name);
        if (code < 0) return "no input event code for the key \"" + name + "\"";
        if (std::string why = open_device(); !why.empty()) return why;
        release();
        if (!send(code, 1)) return failure("cannot write to /dev/uinput");
        code_ = code;
        return {};
    }

    void release() override {
        if (code_ >= 0) send(code_, 0);
        code_ = -1;
    }

private:
    // The device, with every key a push-to-talk key may be; empty when it is there.
    std::string open_device() {
        if (fd_ >= 0) return {};
        const int fd = open(kUinput, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return failure("cannot open /dev/uinput");
        ioctl(fd, UI_SET_EVBIT, EV_KEY);
        ioctl(fd, UI_SET_EVBIT, EV_SYN);
        for (const std::string& name : push_to_talk_key_names())
            if (const int code = linux_input_code(name); code >= 0) ioctl(fd, UI_SET_KEYBIT, code);
        uinput_setup setup{};
        setup.id.bustype = BUS_VIRTUAL;
        setup.id.vendor = 0x1209;
        setup.id.product = 0x7074;
        std::strncpy(setup.name, "Voxtelle push-to-talk", UINPUT_MAX_NAME_SIZE - 1);
        if (ioctl(fd, UI_DEV_SETUP, &setup) < 0 || ioctl(fd, UI_DEV_CREATE) < 0) {
            std::string why = failure("cannot create the uinput device");
            close(fd);
            return why;
        }
        fd_ = fd;
        // The desktop takes a new device in before it reads its keys: a press sent
        // at once would go unseen.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return {};
    }

    bool send(int code, int value) {
        input_event events[2]{};
        events[0].type = EV_KEY;
        events[0].code = static_cast<unsigned short>(code);
        events[0].value = value;
        events[1].type = EV_SYN;
        events[1].code = SYN_REPORT;
        return write(fd_, events, sizeof events) == static_cast<ssize_t>(sizeof events);
    }

    int fd_ = -1;
    int code_ = -1;  // the key held down, if any
};

}  // namespace

std::unique_ptr<KeyHolder> make_uinput_key_holder() { return std::make_unique<UinputKeyHolder>(); }

}  // namespace vox
