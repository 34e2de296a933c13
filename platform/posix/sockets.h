// The socket headers of POSIX, for the network files of the platform (net_resolve.cpp beside
// this folder finds the system's through its include path).
#ifndef KKM_POSIX_SOCKETS_H
#define KKM_POSIX_SOCKETS_H

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#endif
