// cartreach-web: the drawing page and its API, serving one arm.
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include <httplib.h>
#include <CLI/CLI.hpp>

#include "ArmFile.h"
#include "CartReachVersion.h"
#include "CliValidators.h"
#include "RobotConnection.h"
#include "Studio.h"
#include "WebApi.h"

namespace {

// How long the controlling page may be away from a drawing before it is paused [s].
constexpr double kAbsenceS = 3.0;
// Connections served at once: every open page holds one for its live view.
constexpr std::size_t kConnections = 32;
constexpr int kExitFailure = 1;

// The page's files: installed beside the program (../share/cartreach/web), else the source
// tree's, for a program run from its build tree.
std::string pageDirectory() {
  std::error_code l_oError;
  const std::filesystem::path l_oExe = std::filesystem::read_symlink("/proc/self/exe", l_oError);
  if (!l_oError) {
    const std::filesystem::path l_oInstalled =
        l_oExe.parent_path().parent_path() / "share" / "cartreach" / "web";
    if (std::filesystem::exists(l_oInstalled / "index.html", l_oError)) {
      return l_oInstalled.string();
    }
  }
  return CARTREACH_WEB_SOURCE_PAGE;
}

bool isLoopback(const std::string& p_sHost) {
  return p_sHost == "localhost" || p_sHost == "::1" || p_sHost.rfind("127.", 0) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App l_oApp{"Serves the drawing page: choose a picture, place it, draw it and watch."};
  float l_fL1 = 0.0f;
  float l_fL2 = 0.0f;
  std::string l_sListen = "127.0.0.1:8080";
  CLI::Option* l_pL1 =
      l_oApp.add_option("L1", l_fL1, "length of the first link [cm] (default: the arm file's)")
          ->check(finiteNumberIn(CLI::Range(0.1, 100.0)));
  l_oApp.add_option("L2", l_fL2, "length of the second link [cm]")
      ->check(finiteNumberIn(CLI::Range(0.1, 100.0)))
      ->needs(l_pL1);
  l_oApp.add_option("--listen", l_sListen, "ADDR:PORT to serve on")->capture_default_str();
  l_oApp.footer("Serial device: " + busDevice(CARTREACH_DEVICE) +
                " (the environment variable CARTREACH_DEVICE when set, else the arm file's"
                " device, else " CARTREACH_DEVICE
                ")\nThe arm file ($CARTREACH_ARM, else ~/.config/cartreach/arm.toml) gives the"
                " links when L1 L2 are not given, the servos' IDs, offsets and directions and"
                " the pen heights, as traceImage takes them."
                "\nThe port is held while the server runs; SIGINT or SIGTERM lift the pen"
                " and release it.\n");
  l_oApp.set_version_flag("--version", std::string("cartreach-web ") + CARTREACH_VERSION);
  reportErrorsOnOneLine(l_oApp, "cartreach-web");
  try {
    l_oApp.parse(argc, argv);
  } catch (const CLI::ParseError& p_oError) {
    return exitStatusOf(l_oApp, p_oError);
  }
  const std::size_t l_iColon = l_sListen.rfind(':');
  const std::string l_sHost = l_iColon == std::string::npos ? "" : l_sListen.substr(0, l_iColon);
  const std::string l_sPort = l_iColon == std::string::npos ? "" : l_sListen.substr(l_iColon + 1);
  int l_iPort = 0;
  if (l_sHost.empty() || l_sPort.empty() ||
      l_sPort.find_first_not_of("0123456789") != std::string::npos || l_sPort.size() > 5 ||
      (l_iPort = std::stoi(l_sPort)) < 1 || l_iPort > 65535) {
    std::cerr << "cartreach-web: --listen must be ADDR:PORT with a port from 1 to 65535, not '"
              << l_sListen << "'" << std::endl;
    return 2;
  }

  // The arm file under the command line, as traceImage takes it.
  const armfile::LoadResult l_oArmFile = armfile::loadArmSettings(CARTREACH_DEVICE);
  if (!l_oArmFile.oSettings) {
    std::cerr << "cartreach-web: " << l_oArmFile.sError << std::endl;
    return l_oArmFile.iExitStatus;
  }
  const armfile::ArmSettings& l_oSettings = *l_oArmFile.oSettings;
  if (l_pL1->count() != l_oApp.get_option("L2")->count()) {
    std::cerr << "cartreach-web: give both link lengths L1 L2, or neither (the arm file's)"
              << std::endl;
    return 2;
  }
  web::ArmSetup l_oArm;
  l_oArm.fL1Cm = l_pL1->count() > 0 ? l_fL1 : l_oSettings.oLinksCm.value[0];
  l_oArm.fL2Cm = l_pL1->count() > 0 ? l_fL2 : l_oSettings.oLinksCm.value[1];
  l_oArm.sDevice = l_oSettings.oDevice.value;
  l_oArm.iBaudRate = l_oSettings.oBaud.value;
  l_oArm.oCalibration = armfile::calibrationOf(l_oSettings);
  l_oArm.fPenUpDeg = l_oSettings.oPenUpDeg.value;
  l_oArm.fPenDownDeg = l_oSettings.oPenDownDeg.value;
  const std::string l_sDevice = l_oArm.sDevice;

  // The stop signals are taken by one thread of their own: every other thread has them blocked.
  sigset_t l_oStopSignals;
  sigemptyset(&l_oStopSignals);
  sigaddset(&l_oStopSignals, SIGINT);
  sigaddset(&l_oStopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &l_oStopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  web::Studio l_oStudio(l_oArm, kAbsenceS);
  std::atomic<bool> l_bRunning{true};
  httplib::Server l_oServer;
  l_oServer.new_task_queue = [] { return new httplib::ThreadPool(kConnections); };
  // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, with which a second server on
  // the same port would share its requests instead of being refused.
  l_oServer.set_socket_options([](socket_t p_iSocket) {
    int l_iYes = 1;
    setsockopt(p_iSocket, SOL_SOCKET, SO_REUSEADDR, &l_iYes, sizeof l_iYes);
  });
  const std::string l_sPage = pageDirectory();
  if (!web::addRoutes(l_oServer, l_oStudio, l_sPage, l_bRunning)) {
    std::cerr << "cartreach-web: the page's files are not in '" << l_sPage << "'" << std::endl;
    return kExitFailure;
  }
  if (!l_oServer.bind_to_port(l_sHost, l_iPort)) {
    std::cerr << "cartreach-web: cannot listen on " << l_sListen << std::endl;
    return kExitFailure;
  }
  // The arm only once the address is ours: a server that cannot listen touches nothing.
  if (!l_oStudio.connect()) {
    std::cerr << "cartreach-web: the arm does not answer on " << l_sDevice
              << " (the page shows which servos answer; a drawing tries again)" << std::endl;
  }
  if (!isLoopback(l_sHost)) {
    std::cout << "cartreach-web: listening on " << l_sListen
              << ", beyond this machine: whoever reaches it can move the arm" << std::endl;
  }
  std::cout << "cartreach-web: serving http://" << l_sListen << "/ for the arm on " << l_sDevice
            << std::endl;

  std::thread l_oSignals([&] {
    int l_iSignal = 0;
    sigwait(&l_oStopSignals, &l_iSignal);
    if (l_iSignal != 0) {
      std::cout << "cartreach-web: stopping (" << (l_iSignal == SIGTERM ? "SIGTERM" : "SIGINT")
                << "): the pen lifted, the port released" << std::endl;
    }
    l_oStudio.shutdown();
    l_bRunning = false;
    l_oServer.stop();
  });
  l_oServer.listen_after_bind();
  // The server ended by itself: the signal thread is woken as a stop would.
  if (l_bRunning) {
    kill(getpid(), SIGTERM);
  }
  l_oSignals.join();
  return 0;
}
