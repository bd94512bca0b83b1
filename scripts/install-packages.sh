# Sourced by the set-up scripts: install_missing_packages NAME PACKAGE...
# installs through apt-get the packages that are not installed yet, refreshing
# the package lists at most once a day; NAME starts its message when nothing
# is missing.

install_missing_packages() {
  local name="$1"
  shift
  local missing=()
  local p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done

  if [ ${#missing[@]} -eq 0 ]; then
    echo "$name: all packages present"
    return 0
  fi

  local SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

  if [ -z "$(find /var/lib/apt/lists -maxdepth 1 -name '*Packages*' -mmin -1440 2>/dev/null | head -1)" ]; then
    $SUDO apt-get update -q
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
}
