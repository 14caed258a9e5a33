/* The floor of a plugin's start: bind 127.0.0.1:0, print one ready line,
   wait for standard input to end. Nothing else. */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <sys/socket.h>
#include <unistd.h>

int main(void) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  struct sockaddr_in address = {0};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof(address);
  if (fd < 0 || bind(fd, (struct sockaddr*)&address, sizeof(address)) != 0 || listen(fd, 16) != 0 ||
      getsockname(fd, (struct sockaddr*)&address, &size) != 0) {
    return 1;
  }
  char line[64];
  int n = snprintf(line, sizeof(line), "QUORL_READY port=%d\n", ntohs(address.sin_port));
  if (write(1, line, (size_t)n) != n) return 1;
  char byte;
  while (read(0, &byte, 1) > 0) {
  }
  return 0;
}
