/*
 * Registers the web server's routes and turns each HTTP request into a call on the one Studio that
 * all handlers share. A changing request passes through the same stages: its body is read and
 * range-checked, the caller's token goes along with the Studio call, and the resulting Refusal
 * becomes either the new state or a JSON error. The first refusal skips the stages after it, so
 * the Studio is asked to change only with values that passed. Reading the state or the plan needs
 * no token. The event stream stays open and sends the live view repeatedly until the page leaves
 * or the server stops.
 */
#include "WebApi.h"

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "ImageDecode.h"
#include "PlotMode.h"

namespace web {

namespace {

using nlohmann::json;

constexpr const char* kTokenHeader = "X-Control-Token";
// Fastest drawing speed taken [mm/s].
constexpr double kMaxSpeedMmPerS = 200.0;
constexpr double kDefaultSpeedMmPerS = 30.0;
// Live view period [ms]: 20 updates a second.
constexpr int kLivePeriodMs = 50;
// Typed std::size_t so that the multiplication and the division of the picture limit by it are
// done in that type.
constexpr std::size_t kBytesPerMb = std::size_t{1024} * 1024;

void reply(httplib::Response& p_oResponse, int p_iStatus, const json& p_oBody) {
  p_oResponse.status = p_iStatus;
  p_oResponse.set_content(p_oBody.dump(), "application/json");
}

// Only for a refusal that is not ok(): iStatus goes out as the HTTP status, and 0 is not one.
void refuse(httplib::Response& p_oResponse, const Refusal& p_oRefusal) {
  reply(p_oResponse, p_oRefusal.iStatus, {{"error", p_oRefusal.sMessage}});
}

// The studio's answer: the state after it, or the refusal.
void answer(httplib::Response& p_oResponse, const Refusal& p_oRefusal, const Studio& p_oStudio) {
  // The state is read here, after the caller's action has returned, so the page sees the effect of
  // its own request.
  if (p_oRefusal.ok()) {
    reply(p_oResponse, 200, p_oStudio.state());
  } else {
    refuse(p_oResponse, p_oRefusal);
  }
}

// A request without the header gives an empty string, which is passed on for the Studio to judge.
std::string tokenOf(const httplib::Request& p_oRequest) {
  return p_oRequest.get_header_value(kTokenHeader);
}

// A JSON object of only the named fields; an empty body is an empty object.
Refusal parseObject(const std::string& p_sBody, const std::set<std::string>& p_oFields,
                    json& p_oObject) {
  // The false turns exceptions off: malformed text gives a discarded value, tested next, instead
  // of a throw out of the handler.
  p_oObject = p_sBody.empty() ? json::object() : json::parse(p_sBody, nullptr, false);
  if (p_oObject.is_discarded()) {
    return {400, "the body is not valid JSON"};
  }
  if (!p_oObject.is_object()) {
    return {400, "the body must be a JSON object"};
  }
  // A misspelt field is refused rather than ignored. The set lists its names in sorted order:
  // "sped" sent to start gives "unknown field 'sped' (known: fromStroke, speed)".
  for (const auto& l_oItem : p_oObject.items()) {
    if (p_oFields.count(l_oItem.key()) == 0) {
      std::string l_sKnown;
      for (const std::string& l_sField : p_oFields) {
        l_sKnown += (l_sKnown.empty() ? "" : ", ") + l_sField;
      }
      return {400, "unknown field '" + l_oItem.key() + "' (known: " + l_sKnown + ")"};
    }
  }
  return {};
}

// A number field within [p_fLow, p_fHigh], p_fValue kept when absent.
Refusal numberField(const json& p_oObject, const std::string& p_sField, double p_fLow,
                    double p_fHigh, double& p_fValue) {
  // An absent field is a success, so the caller must put its default in p_fValue beforehand.
  if (!p_oObject.contains(p_sField)) {
    return {};
  }
  const json& l_oValue = p_oObject.at(p_sField);
  char l_aRange[96];
  std::snprintf(l_aRange, sizeof l_aRange, "from %g to %g", p_fLow, p_fHigh);
  // is_number() has to come first, because get<double>() throws on a string or an object. Both
  // bounds are allowed: with 1 to 200, 200 passes and 250 gives "must be a number from 1 to 200,
  // not 250".
  if (!l_oValue.is_number() || !std::isfinite(l_oValue.get<double>()) ||
      l_oValue.get<double>() < p_fLow || l_oValue.get<double>() > p_fHigh) {
    return {400, "'" + p_sField + "' must be a number " + l_aRange + ", not " + l_oValue.dump()};
  }
  p_fValue = l_oValue.get<double>();
  return {};
}

// The body kept in a temporary file of its own; an empty path when it cannot be.
std::string keptInFile(const std::string& p_sBody) {
  // A writable array, since mkstemp replaces the X characters in place with the name it created.
  char l_aPath[] = "/tmp/cartreach-web-XXXXXX";
  const int l_iFile = mkstemp(l_aPath);
  if (l_iFile < 0) {
    return std::string();
  }
  // A short write counts as a failure too, so a truncated picture is never handed on.
  const bool l_bWritten =
      write(l_iFile, p_sBody.data(), p_sBody.size()) == static_cast<ssize_t>(p_sBody.size());
  close(l_iFile);
  if (!l_bWritten) {
    // The caller gets no path on failure, so the partial file has to be removed here.
    unlink(l_aPath);
    return std::string();
  }
  return l_aPath;
}

// The picture in the body as traceImage reads a file: an SVG drawing (by its name's extension)
// kept in a file for the plotter's SVG reader, else an image decoded within bounded memory.
Refusal readPicture(const std::string& p_sBody, const std::string& p_sName, Picture& p_oPicture) {
  if (p_sBody.empty()) {
    return {400, "no picture in the body"};
  }
  // Both kinds of picture go through a file, because the SVG reader and the image decoder are each
  // given a path.
  const std::string l_sPath = keptInFile(p_sBody);
  if (l_sPath.empty()) {
    return {500, "cannot keep the picture in a temporary file"};
  }
  p_oPicture.sName = p_sName;
  if (isSvgPath(p_sName)) {
    // The file stays on disk and its path travels with the Picture; the raster branch below
    // removes its file at once.
    p_oPicture.sSvgPath = l_sPath;
    return {};
  }
  std::string l_sError;
  p_oPicture.oImage = imageprobe::decodeImage(l_sPath, l_sError);
  // The pixels are in memory by now, and the file goes whether or not the decoding succeeded.
  unlink(l_sPath.c_str());
  // The reason names the picture as the page named it, not its temporary file.
  for (std::size_t l_iAt = l_sError.find(l_sPath); l_iAt != std::string::npos;
       l_iAt = l_sError.find(l_sPath)) {
    l_sError.replace(l_iAt, l_sPath.size(), p_sName);
  }
  // An empty image is the sign of failure; 422 tells an undecodable picture from the 400 of a
  // missing body.
  if (p_oPicture.oImage.empty()) {
    return {422, l_sError};
  }
  return {};
}

}  // namespace

// Only registers the handlers. They keep references to p_oStudio and p_bRunning, so both must
// outlive the server. False means that the page directory could not be mounted, and then no route
// is added.
bool addRoutes(httplib::Server& p_oServer, Studio& p_oStudio, const std::string& p_sPageDir,
               const std::atomic<bool>& p_bRunning) {
  if (!p_oServer.set_mount_point("/", p_sPageDir)) {
    return false;
  }
  // The limit holds for every request body, not only for pictures; a larger one is answered with
  // 413, worded below.
  p_oServer.set_payload_max_length(kMaxPictureBytes);
  p_oServer.set_error_handler([](const httplib::Request&, httplib::Response& p_oResponse) {
    // The handler also runs for error statuses set by the routes themselves; their JSON reason is
    // already in the body and must not be overwritten.
    if (!p_oResponse.body.empty()) {
      return;
    }
    std::string l_sMessage = "no such resource";
    if (p_oResponse.status == 413) {
      l_sMessage = "the body is above the limit of " +
                   std::to_string(kMaxPictureBytes / kBytesPerMb) + " MB";
    } else if (p_oResponse.status != 404) {
      l_sMessage =
          "the request could not be served (HTTP " + std::to_string(p_oResponse.status) + ")";
    }
    reply(p_oResponse, p_oResponse.status, {{"error", l_sMessage}});
  });

  p_oServer.Get("/api/state",
                [&p_oStudio](const httplib::Request& p_oRequest, httplib::Response& p_oResponse) {
                  // Asking for the state counts as a sign of life from the controlling page, so it
                  // is noted before the state is built.
                  p_oStudio.noteSeen(tokenOf(p_oRequest));
                  reply(p_oResponse, 200, p_oStudio.state());
                });
  p_oServer.Get("/api/plan", [&p_oStudio](const httplib::Request&, httplib::Response& p_oResponse) {
    reply(p_oResponse, 200, p_oStudio.plan());
  });
  p_oServer.Post("/api/control",
                 [&p_oStudio](const httplib::Request&, httplib::Response& p_oResponse) {
                   std::string l_sToken;
                   const Refusal l_oRefusal = p_oStudio.takeControl(l_sToken);
                   if (!l_oRefusal.ok()) {
                     refuse(p_oResponse, l_oRefusal);
                     return;
                   }
                   reply(p_oResponse, 200, {{"token", l_sToken}});
                 });
  p_oServer.Delete("/api/control", [&p_oStudio](const httplib::Request& p_oRequest,
                                                httplib::Response& p_oResponse) {
    answer(p_oResponse, p_oStudio.releaseControl(tokenOf(p_oRequest)), p_oStudio);
  });
  p_oServer.Post("/api/picture", [&p_oStudio](const httplib::Request& p_oRequest,
                                              httplib::Response& p_oResponse) {
    const std::string l_sToken = tokenOf(p_oRequest);
    // Checked before the costly decoding, so that a page without control is turned away early.
    // setPicture gets the token again, as control may change hands while the picture is read.
    Refusal l_oRefusal = p_oStudio.checkControl(l_sToken);
    if (!l_oRefusal.ok()) {
      refuse(p_oResponse, l_oRefusal);
      return;
    }
    // The name also decides how readPicture treats the body, so the fallback, having no extension,
    // leads to the image decoder.
    const std::string l_sName =
        p_oRequest.has_param("name") ? p_oRequest.get_param_value("name") : "picture";
    Picture l_oPicture;
    l_oRefusal = readPicture(p_oRequest.body, l_sName, l_oPicture);
    if (l_oRefusal.ok()) {
      l_oRefusal = p_oStudio.setPicture(l_sToken, std::move(l_oPicture));
    }
    answer(p_oResponse, l_oRefusal, p_oStudio);
  });
  p_oServer.Put("/api/placement", [&p_oStudio](const httplib::Request& p_oRequest,
                                               httplib::Response& p_oResponse) {
    json l_oBody;
    Refusal l_oRefusal = parseObject(
        p_oRequest.body, {"centerX", "centerY", "width", "rotate", "speed", "clip"}, l_oBody);
    const json l_oState = p_oStudio.state();
    // Starts from the current placement so that a body may hold only what changes: {"width": 120}
    // keeps the centre, turn, speed and clip. Before there is a placement, the struct's defaults
    // are the start.
    Placement l_oPlacement;
    if (l_oState.contains("placement")) {
      l_oPlacement = Placement{l_oState["placement"]["centerX"].get<double>(),
                               l_oState["placement"]["centerY"].get<double>(),
                               l_oState["placement"]["width"].get<double>(),
                               l_oState["placement"]["rotate"].get<double>(),
                               l_oState["placement"]["speed"].get<double>(),
                               l_oState["placement"]["clip"].get<bool>()};
    }
    // The ok() test guards the lookup: after a failed parse l_oBody may not be an object.
    if (l_oRefusal.ok() && l_oBody.contains("clip")) {
      if (!l_oBody["clip"].is_boolean()) {
        l_oRefusal = {400, "'clip' must be true or false, not " + l_oBody["clip"].dump()};
      } else {
        l_oPlacement.bClip = l_oBody["clip"].get<bool>();
      }
    }
    // The centre may lie anywhere in the square around the arm's full reach, and the width may
    // span its diameter. With links adding up to 350 mm, that is -350 to 350 for each centre
    // coordinate and 1 to 700 for the width.
    const double l_fReach = p_oStudio.reachMm();
    // Each entry points at the member it fills. Some members may be set before a later field is
    // refused, which does no harm: the placement is a local copy and is then not passed on.
    for (const auto& l_oCheck :
         {std::make_tuple("centerX", -l_fReach, l_fReach, &l_oPlacement.fCenterXMm),
          std::make_tuple("centerY", -l_fReach, l_fReach, &l_oPlacement.fCenterYMm),
          std::make_tuple("width", 1.0, 2.0 * l_fReach, &l_oPlacement.fWidthMm),
          std::make_tuple("rotate", -360.0, 360.0, &l_oPlacement.fRotateDeg),
          std::make_tuple("speed", 1.0, kMaxSpeedMmPerS, &l_oPlacement.fSpeedMmPerS)}) {
      if (l_oRefusal.ok()) {
        l_oRefusal = numberField(l_oBody, std::get<0>(l_oCheck), std::get<1>(l_oCheck),
                                 std::get<2>(l_oCheck), *std::get<3>(l_oCheck));
      }
    }
    if (l_oRefusal.ok()) {
      l_oRefusal = p_oStudio.setPlacement(tokenOf(p_oRequest), l_oPlacement);
    }
    answer(p_oResponse, l_oRefusal, p_oStudio);
  });
  p_oServer.Post("/api/start", [&p_oStudio](const httplib::Request& p_oRequest,
                                            httplib::Response& p_oResponse) {
    json l_oBody;
    Refusal l_oRefusal = parseObject(p_oRequest.body, {"fromStroke", "speed"}, l_oBody);
    double l_fFrom = 1.0;
    const json l_oState = p_oStudio.state();
    // Without a speed in the body, the drawing runs at the placement's speed, the one the plan is
    // timed for.
    double l_fSpeed = l_oState.contains("placement") ? l_oState["placement"]["speed"].get<double>()
                                                     : kDefaultSpeedMmPerS;
    if (l_oRefusal.ok()) {
      // The bounds also make the later cast to std::size_t exact: the value is positive and far
      // below where a double loses whole numbers.
      l_oRefusal = numberField(l_oBody, "fromStroke", 1.0, 1e6, l_fFrom);
    }
    // JSON numbers arrive as doubles here, so 3 and 3.0 both pass while 2.5 is refused.
    if (l_oRefusal.ok() && l_fFrom != std::floor(l_fFrom)) {
      l_oRefusal = {400, "'fromStroke' must be a whole number"};
    }
    if (l_oRefusal.ok()) {
      l_oRefusal = numberField(l_oBody, "speed", 1.0, kMaxSpeedMmPerS, l_fSpeed);
    }
    if (l_oRefusal.ok()) {
      l_oRefusal =
          p_oStudio.start(tokenOf(p_oRequest), static_cast<std::size_t>(l_fFrom), l_fSpeed);
    }
    answer(p_oResponse, l_oRefusal, p_oStudio);
  });
  // For requests that carry nothing but the token: the body must be empty or {}. The action is
  // copied into the route's handler, since the lambdas passed below are gone once addRoutes
  // returns.
  const auto l_fnSimple = [&p_oServer, &p_oStudio](const char* p_sPath, auto p_fnAction) {
    p_oServer.Post(p_sPath, [&p_oStudio, p_fnAction](const httplib::Request& p_oRequest,
                                                     httplib::Response& p_oResponse) {
      json l_oBody;
      Refusal l_oRefusal = parseObject(p_oRequest.body, {}, l_oBody);
      if (l_oRefusal.ok()) {
        l_oRefusal = p_fnAction(tokenOf(p_oRequest));
      }
      answer(p_oResponse, l_oRefusal, p_oStudio);
    });
  };
  l_fnSimple("/api/pause",
             [&p_oStudio](const std::string& p_sToken) { return p_oStudio.pause(p_sToken, true); });
  // Pause and resume are the same Studio call with the flag reversed.
  l_fnSimple("/api/resume", [&p_oStudio](const std::string& p_sToken) {
    return p_oStudio.pause(p_sToken, false);
  });
  l_fnSimple("/api/stop",
             [&p_oStudio](const std::string& p_sToken) { return p_oStudio.stop(p_sToken); });

  // The live view: an event every period while the page listens; the controlling page's
  // stream also tells that it is still there.
  p_oServer.Get("/api/events", [&p_oStudio, &p_bRunning](const httplib::Request& p_oRequest,
                                                         httplib::Response& p_oResponse) {
    // The token comes as a query parameter because a browser's EventSource cannot set request
    // headers.
    const std::string l_sToken =
        p_oRequest.has_param("token") ? p_oRequest.get_param_value("token") : "";
    // How much of the tip's path this stream has sent. It is shared because the provider is called
    // anew for each event, and it starts at 0 so that a newly opened page gets the path from its
    // beginning.
    auto l_pSent = std::make_shared<std::size_t>(0);
    p_oResponse.set_header("Cache-Control", "no-cache");
    p_oResponse.set_chunked_content_provider(
        "text/event-stream",
        [&p_oStudio, &p_bRunning, l_sToken, l_pSent](std::size_t, httplib::DataSink& p_oSink) {
          // Tested once per event, so an open stream ends about one period after the flag drops;
          // done() closes the chunked answer properly.
          if (!p_bRunning) {
            p_oSink.done();
            return true;
          }
          p_oStudio.noteSeen(l_sToken);
          // Asks only for the path beyond what was sent; the pathSize that comes back is where the
          // next event continues.
          const json l_oLive = p_oStudio.live(*l_pSent);
          *l_pSent = l_oLive["pathSize"].get<std::size_t>();
          // The blank line ends an event. dump() without indentation puts no line break in the
          // JSON, so a single data line holds it all.
          const std::string l_sEvent = "data: " + l_oLive.dump() + "\n\n";
          // A failed write means that the page has gone; returning false ends the stream.
          if (!p_oSink.write(l_sEvent.data(), l_sEvent.size())) {
            return false;
          }
          // The pause comes on top of the time for building and sending the event, so the real
          // rate is slightly below 20 a second. It holds this connection's server thread
          // meanwhile.
          std::this_thread::sleep_for(std::chrono::milliseconds(kLivePeriodMs));
          return true;
        });
  });
  return true;
}

}  // namespace web
