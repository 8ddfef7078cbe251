# Sourced by the benchmarks that measure against nginx: installs Debian's nginx when it is
# missing. Only the program is wanted: the package must not start a system service (we run
# nginx as our own process with its own configuration).
#   ensure_nginx <name of the calling script>
ensure_nginx() {
  [ -x "${NGINX_BIN:-/usr/sbin/nginx}" ] && return 0
  echo "$1: installing nginx (Debian package) for the reference" >&2
  local sudo=""
  [ "$(id -u)" = 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  RUNLEVEL=1 DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends nginx >/dev/null
}
