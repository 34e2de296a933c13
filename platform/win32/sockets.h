// The socket headers of Winsock, for the network files of the platform (net_resolve.cpp beside
// this folder finds the system's through its include path). winsock2.h before windows.h, and
// mstcpip.h after both.
#ifndef KKM_WIN32_SOCKETS_H
#define KKM_WIN32_SOCKETS_H

#include <winsock2.h>
#include <ws2tcpip.h>
//
#include <windows.h>
//
#include <mstcpip.h>

#endif
