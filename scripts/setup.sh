#!/usr/bin/env bash
# Installs everything Solvane needs to build, test and run on Debian 12 (bookworm).
# Idempotent: when every package is present already it only checks and returns.
set -euo pipefail

# Golden images are tied to this exact lavapipe build. The full version is named: a
# pattern such as "25.0.7*" also matches trixie's build, which apt cannot install here.
MESA_VERSION="25.0.7-2~bpo12+1"

PACKAGES=(
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libfmt-dev robin-map-dev
  libglfw3-dev libvulkan-dev vulkan-validationlayers vulkan-tools
  libshaderc-dev glslc libspirv-cross-c-shared-dev spirv-cross
  libassimp-dev libmeshoptimizer-dev libpng-dev zlib1g-dev libstb-dev libtinygltf-dev
  libtbb-dev libimgui-dev
  xvfb xauth ccache
  # The editor's fallback fonts (icon font, small font) and the X input tool of the
  # editor's window scenarios.
  fonts-fork-awesome fonts-proggy xdotool
  clang-14 libclang-rt-14-dev lld
)
TRIXIE_PACKAGES=(libvulkan-memory-allocator-dev libminiaudio-dev)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}" "${TRIXIE_PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
mesa_ok=0
if [ "$(dpkg-query -W -f='${Version}' mesa-vulkan-drivers 2>/dev/null)" = "$MESA_VERSION" ]; then mesa_ok=1; fi

if [ ${#missing[@]} -eq 0 ] && [ $mesa_ok -eq 1 ]; then
  echo "setup: all packages present"
  exit 0
fi

export DEBIAN_FRONTEND=noninteractive
mirror_uri="http://deb.debian.org/debian"
if [ -f /etc/apt/sources.list.d/debian.sources ]; then
  u=$(awk '/^URIs:/{print $2; exit}' /etc/apt/sources.list.d/debian.sources)
  [ -n "$u" ] && mirror_uri="$u"
fi

write_source() { # file suite
  local content
  content="Types: deb
URIs: ${mirror_uri}
Suites: $2
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
"
  if [ ! -f "$1" ] || [ "$(cat "$1")" != "$(printf '%s' "$content")" ]; then
    printf '%s' "$content" | $SUDO tee "$1" >/dev/null
  fi
}
write_source /etc/apt/sources.list.d/backports.sources bookworm-backports
write_source /etc/apt/sources.list.d/trixie.sources trixie
# Trixie only for the two header-only packages: nothing else may move to it.
printf 'Package: *\nPin: release n=trixie\nPin-Priority: 100\n' | $SUDO tee /etc/apt/preferences.d/trixie-low >/dev/null

$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${PACKAGES[@]}"
if ! $SUDO apt-get install -y -qq --no-install-recommends -t bookworm-backports "mesa-vulkan-drivers=${MESA_VERSION}"; then
  # The pin is gone from the archive: any backports lavapipe still builds and runs
  # everything, but the golden-image tests then fail, naming both versions.
  echo "setup: mesa-vulkan-drivers ${MESA_VERSION} (lavapipe) cannot be installed; taking bookworm-backports' own." \
    "Golden-image tests will fail until the pin above and the goldens are renewed together." >&2
  $SUDO apt-get install -y -qq --no-install-recommends -t bookworm-backports mesa-vulkan-drivers
fi
$SUDO apt-get install -y -qq --no-install-recommends -t trixie "${TRIXIE_PACKAGES[@]}"
echo "setup: done (mesa-vulkan-drivers $(dpkg-query -W -f='${Version}' mesa-vulkan-drivers))"
