# Sourced by the test stages: the one way they install the Debian packages
# they need.  ensure_packages WHO PKG... sets `missing` to the packages not
# installed; as root it installs them (adding the i386 architecture when a
# package names it, and running apt-get update at most once an hour) and
# empties `missing`; otherwise it leaves `missing` for the caller to report.
# Answers 0 when nothing is missing afterwards; a failed install ends the
# stage.

package_installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }

# apt-get with the flags every stage uses; waits for another apt to finish.
apt_get() {
  DEBIAN_FRONTEND=noninteractive apt-get -y -qq -o DPkg::Lock::Timeout=900 --no-install-recommends "$@" >/dev/null
}

# apt-get update, unless one ran here in the last hour.
apt_update_once() {
  local stamp=${TMPDIR:-/tmp}/dedo-apt-updated
  [ -n "$(find "$stamp" -mmin -60 2>/dev/null)" ] && return 0
  DEBIAN_FRONTEND=noninteractive apt-get update -qq -o DPkg::Lock::Timeout=900 && touch "$stamp"
}

need_i386() {
  dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
}

ensure_packages() {  # who, packages...
  local who=$1 p; shift
  missing=()
  for p in "$@"; do package_installed "$p" || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  [ "$(id -u)" -eq 0 ] || return 1
  echo "$who: installing ${missing[*]}" >&2
  case " ${missing[*]} " in *":i386 "*) need_i386 ;; esac
  apt_update_once || { echo "$who: apt-get update failed" >&2; exit 1; }
  apt_get install "${missing[@]}" || { echo "$who: could not install ${missing[*]}" >&2; exit 1; }
  missing=()
}
