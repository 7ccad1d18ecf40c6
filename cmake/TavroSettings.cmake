# Build-time defaults of the servers the app talks to; each can be overridden at run time by
# the environment variable of the same name without DEFAULT_ (TAVRO_AI_BASE_URL, ...).
set(TAVRO_DEFAULT_AI_BASE_URL "https://api.tavro.app" CACHE STRING "hosted AI service base URL")
set(TAVRO_DEFAULT_SHARE_BASE_URL "https://api.tavro.app" CACHE STRING "share service base URL")
set(TAVRO_DEFAULT_SHARE_PUBLIC_HOST "share.tavro.app" CACHE STRING "host serving shared storyboards")
set(TAVRO_DEFAULT_UPDATE_URL "https://updates.tavro.app/updates/lite/latest.json" CACHE STRING "update manifest URL")
set(TAVRO_DEFAULT_UPDATE_PUBLIC_KEY "" CACHE STRING "update signing public key")
set(TAVRO_DEFAULT_MODEL_URL "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/ggml-large-v3-turbo.bin"
    CACHE STRING "speech model download URL")
set(TAVRO_DEFAULT_PARAKEET_MODEL_URL "https://huggingface.co/ggml-org/parakeet-GGUF/resolve/main/parakeet-tdt-0.6b-v3-f16.bin"
    CACHE STRING "Parakeet speech model download URL")
set(TAVRO_DEFAULT_ANALYTICS_URL "https://us.i.posthog.com" CACHE STRING "analytics endpoint")
set(TAVRO_DEFAULT_POSTHOG_KEY "" CACHE STRING "default analytics project key")
set(TAVRO_DEFAULT_SUPABASE_URL "" CACHE STRING "sign-in project URL")
set(TAVRO_DEFAULT_BILLING_URL "https://console.anthropic.com/settings/billing" CACHE STRING "AI credits console URL")

configure_file(${PROJECT_SOURCE_DIR}/src/core/config_defaults.h.in
               ${PROJECT_BINARY_DIR}/generated/core/config_defaults.h @ONLY)
