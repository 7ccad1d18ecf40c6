#pragma once
// Every event the back end sends to the page. Payload shapes are noted beside each name.
#include <string_view>

namespace app::events {

inline constexpr std::string_view kStateChanged = "tavro-state-changed";        // state JSON string
inline constexpr std::string_view kThinking = "tavro-thinking";                 // progress text
inline constexpr std::string_view kTasksUpdated = "tavro-tasks-updated";        // array of tasks, queue order
inline constexpr std::string_view kTaskQueued = "tavro-task-queued";            // task_id, instruction, color_index
inline constexpr std::string_view kNotHeard = "tavro-not-heard";                // null
inline constexpr std::string_view kQuickReply = "tavro-quick-reply";            // question, task_id
inline constexpr std::string_view kSpeakingText = "tavro-speaking-text";        // text, task_id (or null)
inline constexpr std::string_view kStoryboardReady = "tavro-storyboard-ready";  // task_id, id, link, preview_url, ...
inline constexpr std::string_view kOpenSettings = "tavro-open-settings";        // bool: onboarding complete
inline constexpr std::string_view kUpdateReady = "tavro-update-ready";          // version, notes
inline constexpr std::string_view kAuthChanged = "tavro-auth-changed";          // signed_in (+ email)
inline constexpr std::string_view kWhisperDownloadProgress = "whisper-download-progress";  // state, percent, ...

// Progress lines of the Ctrl+G handler and the orchestration loop.
inline constexpr std::string_view kTranscribing = "Transcribing…";
inline constexpr std::string_view kLoadingSpeechModel = "Loading speech model…";
inline constexpr std::string_view kFinishingTranscription = "Finishing transcription…";
inline constexpr std::string_view kLimitReached = "Five-minute limit reached. Transcribing…";
inline constexpr std::string_view kPlanning = "Planning...";
inline constexpr std::string_view kReadingScreen = "Reading your screen...";
inline constexpr std::string_view kWorkingOnIt = "Working on it...";

}  // namespace app::events
