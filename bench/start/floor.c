/* The floor of the start-to-listeners figure: a program that listens on the hook socket
 * path (first argument) and on 127.0.0.1 at the port (second argument), then waits. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  struct sockaddr_un un;
  memset(&un, 0, sizeof un);
  un.sun_family = AF_UNIX;
  strncpy(un.sun_path, argv[1], sizeof un.sun_path - 1);
  unlink(argv[1]);
  int u = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (u < 0 || bind(u, (struct sockaddr*)&un, sizeof un) != 0 || listen(u, 128) != 0) return 1;
  struct sockaddr_in in;
  memset(&in, 0, sizeof in);
  in.sin_family = AF_INET;
  in.sin_port = htons((unsigned short)atoi(argv[2]));
  in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int t = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(t, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (t < 0 || bind(t, (struct sockaddr*)&in, sizeof in) != 0 || listen(t, 128) != 0) return 1;
  for (;;) pause();
}
