// root_path.cpp - resolving and opening paths inside a root folder.
#include "vx_host/root_path.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <deque>

namespace vxhost {

namespace {

// Turns a caller's path into plain components below a root folder, then opens them one by one.
// Resolve works on text and link targets and applies ".." itself, so it can refuse any step above
// the root; OpenResolved walks its result again with link following turned off. Both work from the
// descriptor that Open stores, so Open must succeed first.
constexpr int kMaxLinks = 40;

// Empty parts are kept: "a//b" gives "a", "" and "b". Resolve skips the empty ones.
std::vector<std::string> Split(const std::string& path) {
  std::vector<std::string> parts;
  std::string current;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      parts.push_back(current);
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  parts.push_back(current);
  return parts;
}

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// A leading separator, or a first component with a ':' (drive letters,
// device and URL forms), names something outside any relative tree.
bool IsAbsolute(const std::string& path) {
  if (path.empty()) return false;
  if (IsSeparator(path[0])) return true;
  for (char c : path) {
    // Only the first component is searched for a colon, so "C:x" counts as absolute while "a/b:c"
    // does not.
    if (IsSeparator(c)) break;
    if (c == ':') return true;
  }
  return false;
}

VxResult FromErrno(int e) {
  switch (e) {
    case ENOENT:
    case ENOTDIR:
      return kVxErrNotFound;
    case EACCES:
    case EPERM:
    case ELOOP:  // a link where none may be: refused like any escape
      return kVxErrAccessDenied;
    case EISDIR:
    case ENXIO:
      return kVxErrInvalidArg;
    case ENOMEM:
      return kVxErrNoMemory;
    default:
      return kVxErrIo;
  }
}

}  // namespace

std::string JoinComponents(const std::vector<std::string>& components) {
  std::string out;
  for (const auto& c : components) {
    if (!out.empty()) out.push_back('/');
    out += c;
  }
  return out;
}

RootFolder::~RootFolder() {
  if (fd_ >= 0) close(fd_);
}

VxResult RootFolder::Open(const std::string& path) {
  char real[PATH_MAX];
  if (realpath(path.c_str(), real) == nullptr) return kVxErrNotFound;
  const int fd = open(real, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return FromErrno(errno);
  // The old root is closed only after the new one has opened, so a failed Open leaves the object
  // as it was.
  if (fd_ >= 0) close(fd_);
  fd_ = fd;
  real_ = real;
  return kVxOk;
}

VxResult RootFolder::Resolve(const std::string& path, const std::vector<std::string>& base,
                             std::vector<std::string>* components) const {
  if (components == nullptr) return kVxErrPointer;
  components->clear();
  if (fd_ < 0) return kVxErrNotReady;
  if (path.empty()) return kVxErrInvalidArg;
  if (IsAbsolute(path)) return kVxErrAccessDenied;

  // The stack holds the components accepted so far and the queue those still to come. With base
  // {"a"} and path "../b/./c", ".." empties the stack, "b" is pushed, "." is skipped and "c" gives
  // {"b", "c"}, provided neither is a link. The entries of base are taken as given and not looked
  // up on their own.
  std::vector<std::string> stack = base;
  std::deque<std::string> queue;
  for (auto& part : Split(path)) queue.push_back(std::move(part));
  int links = 0;
  bool missing = false;  // an earlier component does not exist
  while (!queue.empty()) {
    std::string c = std::move(queue.front());
    queue.pop_front();
    if (c.empty() || c == ".") continue;
    // Nothing can follow a missing component except empty parts and ".", so "new/" still resolves
    // to {"new"}, but "new/x" and "new/.." are not found.
    if (missing) return kVxErrNotFound;
    if (c == "..") {
      if (stack.empty()) return kVxErrAccessDenied;
      stack.pop_back();
      continue;
    }
    stack.push_back(c);
    const std::string relative = JoinComponents(stack);
    struct stat st;
    if (fstatat(fd_, relative.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return FromErrno(errno);
      missing = true;  // fine as the last component (a file to create)
      continue;
    }
    if (!S_ISLNK(st.st_mode)) continue;
    // The count covers the whole path, nested links included, so links that point at each other
    // end here at the 41st.
    if (++links > kMaxLinks) return kVxErrInvalidArg;
    char target[PATH_MAX];
    const ssize_t n = readlinkat(fd_, relative.c_str(), target, sizeof(target) - 1);
    if (n < 0) return FromErrno(errno);
    target[n] = '\0';
    // The link's own name goes, so a relative target starts from the folder that holds the link:
    // "a/l" pointing to "../b" continues from {"a"} and ends as {"b"}.
    stack.pop_back();
    std::string t(target, static_cast<size_t>(n));
    if (!t.empty() && t[0] == '/') {
      // An absolute target is followed only when it lies inside the root.
      if (t == real_) {
        t.clear();
      } else if (t.compare(0, real_.size() + 1, real_ + "/") == 0) {
        t = t.substr(real_.size() + 1);
      } else {
        return kVxErrAccessDenied;
      }
      stack.clear();
    } else if (t.empty()) {
      return kVxErrNotFound;
    }
    std::vector<std::string> parts = Split(t);
    // Pushed back to front so the target's parts come out in order ahead of the rest: target "x/y"
    // with "z" waiting gives x, y, z. They pass the same checks as the caller's own components.
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) queue.push_front(std::move(*it));
  }
  *components = std::move(stack);
  return kVxOk;
}

VxResult RootFolder::OpenResolved(const std::vector<std::string>& components, int flags, int* fd) const {
  if (fd == nullptr) return kVxErrPointer;
  *fd = -1;
  if (fd_ < 0) return kVxErrNotReady;
  if (components.empty()) return kVxErrInvalidArg;  // the root itself is no file
  int dir = fd_;
  // Stops before the last component: for {"a", "b", "c"} it opens "a", then "b" inside it, and
  // leaves "c" to the file open below.
  for (size_t i = 0; i + 1 < components.size(); ++i) {
    const int next = openat(dir, components[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // errno is saved first because close may change it. The root descriptor belongs to this object
    // and must stay open, hence the comparison before each close.
    const int e = errno;
    if (dir != fd_) close(dir);
    if (next < 0) return FromErrno(e);
    dir = next;
  }
  // O_NONBLOCK keeps a pipe planted in the tree from blocking the open; it is
  // refused below anyway.
  const int file = openat(dir, components.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK, 0644);
  const int e = errno;
  if (dir != fd_) close(dir);
  if (file < 0) return FromErrno(e);
  struct stat st;
  if (fstat(file, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(file);
    return kVxErrInvalidArg;
  }
  const int fl = fcntl(file, F_GETFL);
  if (fl >= 0) fcntl(file, F_SETFL, fl & ~O_NONBLOCK);
  *fd = file;
  return kVxOk;
}

}  // namespace vxhost
