// Profile files: real host files read in the format profile_text keeps.
// A file that begins with UTF-16's byte-order mark (low byte first) is read
// as UTF-16, as the system's "A" functions read it, and what they hand
// over comes in the program's code page.
#include <cstring>

#include "platform/sim/platform_sim.h"
#include "platform/sim/profile_text.h"
#include "platform/sim/sim_core.h"
#include "platform/sim/sim_durable.h"

using sim::core::IsDirectory;
using sim::core::ReadHostFile;

namespace {

// The text of a UTF-16 file in code page 932; a last odd byte is no unit.
std::string FromUtf16(const std::string& content) {
  std::u16string units;
  for (std::size_t i = 2; i + 1 < content.size(); i += 2) {
    units += static_cast<char16_t>(static_cast<unsigned char>(content[i]) |
                                   static_cast<unsigned char>(content[i + 1]) << 8);
  }
  return sim::To932(units);
}

}  // namespace

void PlatformReadProfileString(const char* section, const char* key, const char* defaultValue, char* buffer,
                               uint32_t bufferSize, const char* path) {
  if (bufferSize == 0) return;
  std::string content;
  std::string value = defaultValue;
  std::string host = sim::HostPath(path);
  if (!host.empty() && !IsDirectory(host) && ReadHostFile(host, &content)) {
    if (content.size() >= 2 && content[0] == '\xFF' && content[1] == '\xFE') content = FromUtf16(content);
    ProfileTextGet(content, section, key, &value);
  }
  std::size_t n = value.size() < bufferSize - 1 ? value.size() : bufferSize - 1;
  std::memcpy(buffer, value.data(), n);
  buffer[n] = '\0';
}
