#pragma once

#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "FileDescriptor.h"
#include "PacketCodec.h"

// A servo bus played from a script on the master side of a pseudo-terminal:
// it answers the n-th instruction packet it receives with the n-th scripted
// reply (bytes as given, whatever they are), or hangs the line up. Packets
// past the script get no answer. Everything received is recorded.
class ScriptedPeer {
 public:
  struct Reply {
    std::vector<uint8_t> vBytes;
    bool bHangUp = false;
  };

  ScriptedPeer(dynamixel::FileDescriptor& p_oMaster, std::vector<Reply> p_vScript)
      : m_oMaster(p_oMaster), m_vScript(std::move(p_vScript)), m_oThread([this] { run(); }) {}
  ~ScriptedPeer() {
    m_bStop = true;
    m_oThread.join();
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;

  std::vector<uint8_t> received() const {
    const std::lock_guard<std::mutex> l_oLock(m_oMutex);
    return m_vReceived;
  }
  std::size_t requestCount() const {
    const std::lock_guard<std::mutex> l_oLock(m_oMutex);
    return m_iRequests;
  }

 private:
  void run() {
    // Like the simulator's serving thread: ahead of ordinary work where the system allows.
    static_cast<void>(::setpriority(PRIO_PROCESS, static_cast<id_t>(::syscall(SYS_gettid)), -10));
    dynamixel::PacketDecoder l_oDecoder;
    while (!m_bStop && m_oMaster.isValid()) {
      pollfd l_oPoll{m_oMaster.get(), POLLIN, 0};
      if (::poll(&l_oPoll, 1, 10) <= 0 || (l_oPoll.revents & POLLIN) == 0) {
        continue;
      }
      uint8_t l_vBuffer[256];
      const ssize_t l_iRead = ::read(m_oMaster.get(), l_vBuffer, sizeof l_vBuffer);
      if (l_iRead <= 0) {
        continue;
      }
      {
        const std::lock_guard<std::mutex> l_oLock(m_oMutex);
        m_vReceived.insert(m_vReceived.end(), l_vBuffer, l_vBuffer + l_iRead);
      }
      l_oDecoder.feed(l_vBuffer, static_cast<std::size_t>(l_iRead));
      while (l_oDecoder.next()) {
        std::size_t l_iIndex = 0;
        {
          const std::lock_guard<std::mutex> l_oLock(m_oMutex);
          l_iIndex = m_iRequests++;
        }
        if (l_iIndex >= m_vScript.size()) {
          continue;
        }
        const Reply& l_oReply = m_vScript[l_iIndex];
        if (l_oReply.bHangUp) {
          m_oMaster.reset();
          return;
        }
        if (!l_oReply.vBytes.empty()) {
          const ssize_t l_iWritten =
              ::write(m_oMaster.get(), l_oReply.vBytes.data(), l_oReply.vBytes.size());
          static_cast<void>(l_iWritten);
        }
      }
    }
  }

  dynamixel::FileDescriptor& m_oMaster;
  const std::vector<Reply> m_vScript;
  mutable std::mutex m_oMutex;
  std::vector<uint8_t> m_vReceived;
  std::size_t m_iRequests = 0;
  std::atomic<bool> m_bStop{false};
  std::thread m_oThread;
};
