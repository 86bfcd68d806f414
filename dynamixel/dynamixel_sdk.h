#pragma once

// The part of the servo maker's SDK interface that the project uses, under the
// same names, so that code written against it builds against either library.

#include "GroupSyncRead.h"
#include "GroupSyncWrite.h"
#include "PacketHandler.h"
#include "PortHandler.h"
