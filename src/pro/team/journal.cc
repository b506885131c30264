#include "pro/team/journal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/strings.h"

namespace team {

namespace {

// syslog priorities of the program's levels.
char priority(std::string_view level) {
  if (base::startsWith(level, "DEBUG")) return '7';
  if (base::startsWith(level, "INFO")) return '6';
  if (base::startsWith(level, "WARN")) return '4';
  return '3';
}

struct Cookie {
  std::FILE* out;
  bool journal;
  std::string pending;  // the start of a line not yet ended
};

ssize_t writeCookie(void* c, const char* data, size_t n) {
  auto* k = static_cast<Cookie*>(c);
  k->pending.append(data, n);
  size_t start = 0;
  for (size_t nl; (nl = k->pending.find('\n', start)) != std::string::npos; start = nl + 1) {
    std::string line = journalLine(std::string_view(k->pending).substr(start, nl - start), k->journal);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), k->out);
  }
  k->pending.erase(0, start);
  std::fflush(k->out);
  return static_cast<ssize_t>(n);
}

int closeCookie(void* c) {
  auto* k = static_cast<Cookie*>(c);
  if (!k->pending.empty()) {
    std::string line = journalLine(k->pending, k->journal);
    std::fwrite(line.data(), 1, line.size(), k->out);
    std::fflush(k->out);
  }
  delete k;
  return 0;
}

}  // namespace

std::string journalLine(std::string_view line, bool journal) {
  // "time=" TIME " level=" LEVEL " " REST
  if (!base::startsWith(line, "time=")) return std::string(line);
  size_t levelAt = line.find(" level=");
  if (levelAt == std::string_view::npos) return std::string(line);
  std::string_view time = line.substr(0, levelAt);
  std::string_view rest = line.substr(levelAt + 1);
  size_t end = rest.find(' ');
  std::string_view level = rest.substr(0, end);
  std::string_view after = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  if (journal) return std::string("<") + priority(level.substr(6)) + ">" + std::string(level) + std::string(after);
  return std::string(level) + " " + std::string(time) + std::string(after);
}

bool writesToJournal(std::FILE* stream) {
  // systemd sets JOURNAL_STREAM to "device:inode" of the stream it connected.
  const char* env = std::getenv("JOURNAL_STREAM");
  if (!env || !*env) return false;
  struct stat st;
  if (::fstat(::fileno(stream), &st) != 0) return false;
  return std::string(env) == std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

std::FILE* journalStream(std::FILE* out, bool journal) {
  cookie_io_functions_t io{};
  io.write = writeCookie;
  io.close = closeCookie;
  auto* k = new Cookie{out, journal, {}};
  std::FILE* f = ::fopencookie(k, "w", io);
  if (!f) {
    delete k;
    return nullptr;
  }
  // Each write goes straight on, so lines from the program's threads keep
  // their order and none waits in a buffer.
  std::setvbuf(f, nullptr, _IONBF, 0);
  return f;
}

}  // namespace team
