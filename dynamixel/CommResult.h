#pragma once

// Communication results, the same values as the maker's library.
constexpr int COMM_SUCCESS = 0;            // exchange completed
constexpr int COMM_PORT_BUSY = -1000;      // port in use by another exchange
constexpr int COMM_TX_FAIL = -1001;        // could not send; also the value before any exchange
constexpr int COMM_RX_FAIL = -1002;        // read error: the device is gone
constexpr int COMM_TX_ERROR = -2000;       // bad instruction packet
constexpr int COMM_RX_WAITING = -3000;     // status packet still arriving
constexpr int COMM_RX_TIMEOUT = -3001;     // no status packet in time
constexpr int COMM_RX_CORRUPT = -3002;     // bad CRC, truncated or malformed status
constexpr int COMM_NOT_AVAILABLE = -9000;  // not possible for this request; nothing was sent
