/* The floor the companion is measured against: a process of nothing but the C library. Without arguments
 * it only starts and exits; with a socket path it connects, writes one request line and reads one reply
 * line, as the least any client of the editor must do. */
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static const char REQUEST[] = "{\"id\":1,\"method\":\"listTabs\",\"params\":{}}\n";

int main(int argc, char** argv) {
  if (argc < 2) return 0;
  struct sockaddr_un address = {.sun_family = AF_UNIX};
  if (strlen(argv[1]) >= sizeof address.sun_path) return 2;
  strcpy(address.sun_path, argv[1]);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || connect(fd, (struct sockaddr*)&address, sizeof address) != 0) return 1;
  if (write(fd, REQUEST, sizeof REQUEST - 1) != (ssize_t)(sizeof REQUEST - 1)) return 1;
  char reply[4096];
  ssize_t got;
  while ((got = read(fd, reply, sizeof reply)) > 0) {
    if (memchr(reply, '\n', (size_t)got)) return 0;
  }
  return 1;
}
