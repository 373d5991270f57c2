#!/usr/bin/env bash
# Installs the Debian packages Talvoro builds and tests with, only those still missing.
# Usage: install-deps.sh [fuzz|format|package]. Idempotent; needs root (or sudo) when something is missing.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ccache
    libavcodec-extra libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
    libswresample-dev libavfilter-dev libavdevice-dev
    libsdl2-dev libx11-dev libjpeg62-turbo-dev libpng-dev libgif-dev zlib1g-dev
    libgtest-dev libgmock-dev
    libcrypt-dev openssl
    qt6-base-dev qt6-base-dev-tools libqt6opengl6-dev qt6-tools-dev
    xvfb xauth dbus-daemon
    qt6-svg-dev libqt6svg6 fonts-noto-cjk imagemagick
    breeze-icon-theme desktop-file-utils
    nlohmann-json3-dev
    appstream bash-completion man-db groff-base file parallel
)

# "fuzz": also the compiler of the libFuzzer targets (make fuzz), which the rest never needs.
if [ "${1:-}" = "fuzz" ]; then
    packages+=(clang libclang-rt-14-dev)
fi
# "format": the formatter the formatting check runs (make format-check).
if [ "${1:-}" = "format" ]; then
    packages+=(clang-format)
fi
# "package": what CPack's Debian generator and the package check need (make package).
if [ "${1:-}" = "package" ]; then
    packages+=(dpkg-dev lintian)
fi

missing=()
for p in "${packages[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
    [ "$status" = "installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
