#include "audio/model_status.h"

namespace audio::stt {

std::string_view state_name(ModelDownloadState state) {
  switch (state) {
    case ModelDownloadState::Missing: return "missing";
    case ModelDownloadState::Downloading: return "downloading";
    case ModelDownloadState::Ready: return "ready";
    case ModelDownloadState::Error: return "error";
  }
  return "error";
}

core::Json to_json(const ModelDownloadStatus& status) {
  core::Json json = core::Json::object();
  json["state"] = state_name(status.state);
  json["percent"] = status.percent ? core::Json(*status.percent) : core::Json(nullptr);
  json["downloaded"] = status.downloaded;
  json["total"] = status.total ? core::Json(*status.total) : core::Json(nullptr);
  json["error"] = status.error ? core::Json(*status.error) : core::Json(nullptr);
  return json;
}

}  // namespace audio::stt
