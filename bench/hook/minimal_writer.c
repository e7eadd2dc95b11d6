/* The least a hook can do: read one frame line from standard input, connect to the hook
 * socket given as the first argument, write the line; when that fails, append the line to
 * the spool file given as the second argument. No checks, no deadline, no record. */
#include <fcntl.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
  static char line[16384];
  ssize_t len = 0, n;
  if (argc < 3) return 0;
  while (len < (ssize_t)sizeof line && (n = read(0, line + len, sizeof line - (size_t)len)) > 0) len += n;
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd >= 0 && connect(fd, (struct sockaddr*)&addr, sizeof addr) == 0 &&
      send(fd, line, (size_t)len, MSG_NOSIGNAL) == len) {
    close(fd);
    return 0;
  }
  if (fd >= 0) close(fd);
  int spool = open(argv[2], O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (spool >= 0) {
    (void)!write(spool, line, (size_t)len);
    close(spool);
  }
  return 0;
}
