/* miniaudio's implementation, compiled once for the whole program. It is a third-party
   header built without the project's warning flags (see src/CMakeLists.txt); the audio
   layer (audio.cpp, audio_decode.cpp) includes only its declarations. Encoding, sound
   generation and the mixing engine are not used and are left out. */
#define MINIAUDIO_IMPLEMENTATION
#define MA_NO_ENCODING
#define MA_NO_GENERATION
#define MA_NO_ENGINE
#define MA_NO_NODE_GRAPH
#define MA_NO_RESOURCE_MANAGER
#include <miniaudio.h>
