#pragma once

// The interface-only build's stand-in for the maker's SDK: the headers of that SDK under its
// file names, declaring only what it declares, and only the part of it that the project's
// programs may call. The driver and the programs compiled against these cannot use anything
// that exists only in the project's own layer; the stub library behind them answers as a bus
// whose port never opens.

#include "group_sync_read.h"
#include "group_sync_write.h"
#include "packet_handler.h"
#include "port_handler.h"
