/*
 * Reads whole files up to a size limit and supplies the path and error text helpers that go with
 * it.
 */
#include "pro/team/files.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace team {

std::string errnoText(int err) {
  std::string s = std::strerror(err);
  // A second capital marks an abbreviation, which keeps its case.
  if (s.size() > 1 && s[0] >= 'A' && s[0] <= 'Z' && !(s[1] >= 'A' && s[1] <= 'Z')) s[0] = static_cast<char>(s[0] + 32);
  return s;
}

std::string folderOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

base::Result<std::string> readText(const std::string& path, size_t limit) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return base::fail("read " + path + ": " + errnoText(errno));
  std::string text;
  char buf[16384];
  // The last, short read fails but still has gcount bytes to keep. Checking the limit per chunk
  // stops a huge file early.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    if (text.size() > limit) return base::fail(path + " is larger than " + std::to_string(limit) + " bytes");
  }
  return text;
}

}  // namespace team
