/* A hook socket server for the benchmark: listens at the path given as the first argument
 * and, for each connection, reads until a line feed or the client's end, then hangs up. */
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  signal(SIGPIPE, SIG_IGN);
  struct sockaddr_un addr;
  memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, argv[1], sizeof addr.sun_path - 1);
  unlink(argv[1]);
  int l = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (l < 0 || bind(l, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(l, 64) != 0) return 1;
  chmod(argv[1], 0600);
  char buf[16385];
  for (;;) {
    int c = accept(l, NULL, NULL);
    if (c < 0) continue;
    ssize_t n;
    while ((n = read(c, buf, sizeof buf)) > 0)
      if (memchr(buf, '\n', (size_t)n)) break;
    close(c);
  }
}
