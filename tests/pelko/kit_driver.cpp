// Runs a sequence of window kit calls named on the command line, so that
// tests can drive the kit in a real terminal. Steps:
//
//   init                 videoinit()
//   show-lines           videoshow(kShowLines), before init
//   show-nothing         videoshow(kShowNothing), before init
//   note TEXT            wnote(TEXT); TEXT as for puts
//   mode terminal|plain  fail (exit 3) unless videoinit chose that mode
//   cls                  clrscrn()
//   open                 wopen(2, 8, 7, 44, 1, 0x4C, 0x4C)
//   open-at R1 C1 R2 C2 BATTR WATTR   wopen with that rectangle (hex attributes)
//   title                wtitle("[ Pelko v1.01 ]", 1, 0x4F)
//   title-text TEXT      wtitle(TEXT, 1, 0x4F)
//   start                init cls open title hide: the command's opening
//   hide | show          hidecur() | smcursor()
//   attr HEX             wtextattr(HEX)
//   puts TEXT            wputs(TEXT); TEXT may hold \n \t \b \r \a \e \\ \xHH
//   clear                wcclear(the active window's wattr)
//   clear-in HEX         wcclear(HEX)
//   progress TEXT        wprogress(TEXT)
//   progress-off         wprogress(nullptr)
//   status TEXT LINE     wstatus(TEXT, LINE)
//   goto X Y             gotoxy(X, Y)
//   end                  smcursor(); gotoxy(1, 10)
//   on-signal            SIGINT and SIGTERM restore the cursor (to column 1 of
//                        row 10), then kill the driver
//   pidfile PATH         writes the driver's pid to PATH
//   sync TOKEN           tells the terminal TOKEN in band (see tmux.h)
//   wait-file PATH       waits until PATH exists
//   pause                waits for a signal
//
// Exit status: 0, 2 for a bad step, 3 for a failed "mode", 4 for a kit call
// that reported failure.
#include "window.h"

#include "tmux.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

namespace {

std::string unescape(const char *s) {
  std::string out;
  for (; *s != '\0'; ++s) {
    if (*s != '\\' || s[1] == '\0') {
      out.push_back(*s);
      continue;
    }
    switch (*++s) {
      case 'n':
        out.push_back('\n');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 'a':
        out.push_back('\a');
        break;
      case 'e':
        out.push_back('\x1b');
        break;
      case 'x': {
        char hex[3] = {s[1], s[1] ? s[2] : '\0', '\0'};
        out.push_back(static_cast<char>(std::strtoul(hex, nullptr, 16)));
        s += 2;
        break;
      }
      default:
        out.push_back(*s);
        break;
    }
  }
  return out;
}

int hex(const char *s) { return static_cast<int>(std::strtol(s, nullptr, 16)); }

extern "C" void on_signal(int sig) {
  kit::restore_cursor_from_signal();
  signal(sig, SIG_DFL);
  raise(sig);
}

[[noreturn]] void usage(const char *step) {
  std::fprintf(stderr, "kit_driver: bad step '%s'\n", step);
  std::exit(2);
}

void check(int failed, const char *step) {
  if (failed != 0) {
    std::fprintf(stderr, "kit_driver: %s failed\n", step);
    std::exit(4);
  }
}

}  // namespace

int main(int argc, char **argv) {
  int mode = -1;
  kit::wexitpos(1, 10);  // the command's last cursor, where the signal helpers leave it
  auto arg = [&](int &i) -> const char * {
    if (i + 1 >= argc) usage(argv[i]);
    return argv[++i];
  };
  for (int i = 1; i < argc; ++i) {
    std::string step = argv[i];
    if (step == "init") {
      mode = kit::videoinit();
    } else if (step == "show-lines") {
      kit::videoshow(kit::kShowLines);
    } else if (step == "show-nothing") {
      kit::videoshow(kit::kShowNothing);
    } else if (step == "note") {
      kit::wnote(unescape(arg(i)).c_str());
    } else if (step == "mode") {
      std::string want = arg(i);
      if ((want == "terminal") != (mode == 1)) return 3;
    } else if (step == "cls") {
      kit::clrscrn();
    } else if (step == "open") {
      check(kit::wopen(2, 8, 7, 44, 1, 0x4C, 0x4C) == 0, "wopen");
    } else if (step == "open-at") {
      int r1 = std::atoi(arg(i)), c1 = std::atoi(arg(i)), r2 = std::atoi(arg(i)), c2 = std::atoi(arg(i)),
          battr = hex(arg(i)), wattr = hex(arg(i));
      check(kit::wopen(r1, c1, r2, c2, 1, battr, wattr) == 0, "wopen");
    } else if (step == "title") {
      check(kit::wtitle("[ Pelko v1.01 ]", 1, 0x4F), "wtitle");
    } else if (step == "title-text") {
      check(kit::wtitle(unescape(arg(i)).c_str(), 1, 0x4F), "wtitle");
    } else if (step == "start") {
      mode = kit::videoinit();
      kit::clrscrn();
      check(kit::wopen(2, 8, 7, 44, 1, 0x4C, 0x4C) == 0, "wopen");
      check(kit::wtitle("[ Pelko v1.01 ]", 1, 0x4F), "wtitle");
      kit::hidecur();
    } else if (step == "hide") {
      kit::hidecur();
    } else if (step == "show") {
      kit::smcursor();
    } else if (step == "attr") {
      check(kit::wtextattr(hex(arg(i))), "wtextattr");
    } else if (step == "puts") {
      check(kit::wputs(unescape(arg(i)).c_str()), "wputs");
    } else if (step == "clear") {
      check(kit::_winfo().active == nullptr || kit::wcclear(kit::_winfo().active->wattr), "wcclear");
    } else if (step == "clear-in") {
      check(kit::wcclear(hex(arg(i))), "wcclear");
    } else if (step == "progress") {
      kit::wprogress(arg(i));
    } else if (step == "progress-off") {
      kit::wprogress(nullptr);
    } else if (step == "status") {
      std::string text = arg(i);
      kit::wstatus(text.c_str(), arg(i));
    } else if (step == "goto") {
      int x = std::atoi(arg(i)), y = std::atoi(arg(i));
      kit::gotoxy(x, y);
    } else if (step == "end") {
      kit::smcursor();
      kit::gotoxy(1, 10);
    } else if (step == "on-signal") {
      struct sigaction sa {};
      sa.sa_handler = on_signal;
      sigemptyset(&sa.sa_mask);
      sigaction(SIGINT, &sa, nullptr);
      sigaction(SIGTERM, &sa, nullptr);
    } else if (step == "pidfile") {
      std::string path = arg(i), tmp = path + ".tmp";
      std::ofstream(tmp) << getpid() << '\n';
      std::rename(tmp.c_str(), path.c_str());
    } else if (step == "sync") {
      std::string seq = termtest::sync_sequence(arg(i));
      int fd = open("/dev/tty", O_WRONLY | O_NOCTTY | O_CLOEXEC);
      if (fd >= 0) {
        if (write(fd, seq.data(), seq.size()) < 0) std::perror("kit_driver: sync");
        close(fd);
      }
    } else if (step == "wait-file") {
      const char *path = arg(i);
      for (int n = 0; n < 6000 && access(path, F_OK) != 0; ++n)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else if (step == "pause") {
      for (int n = 0; n < 600; ++n) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    } else {
      usage(argv[i]);
    }
  }
  return 0;
}
