#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, test and run the project.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends \
  build-essential cmake ninja-build ccache pkg-config git \
  qtbase5-dev qtbase5-private-dev libqt5opengl5-dev \
  libeigen3-dev libfmt-dev libzstd-dev libsodium-dev libomp-dev \
  libgtest-dev libgmock-dev libbenchmark-dev \
  libviennacl-dev ocl-icd-opencl-dev opencl-clhpp-headers pocl-opencl-icd libyaml-cpp-dev \
  libinsighttoolkit5-dev \
  libxcb1-dev xvfb xauth libgl1-mesa-dri libegl-dev libgl-dev mesa-utils \
  clang libclang-rt-14-dev time >/dev/null
