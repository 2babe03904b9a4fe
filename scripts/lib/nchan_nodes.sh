# nginx nodes with the nchan module, and Redis, started on loopback as ordinary child processes of
# the calling script, each with its own prefix, configuration, logs, temp paths and pid file under
# the flow's work folder; the flow's cleanup stops them by pid. Source scripts/lib/pack_flow.sh
# first and call flow_begin before starting anything.
#
# The nodes serve the configuration in deploy/nginx/ itself: its site file and snippets, with the
# ports, pack directory and Redis address of the run put in, and the worker connections of its
# main configuration; the main file itself is the run's, to keep everything inside the prefix.
#
#   nchan_missing [redis-server]      names what of nginx, its nchan module (and redis-server,
#                                     when named) is not installed; empty when all is there
#   nchan_skip_missing STEP [redis-server]
#                                     ends the step STEP as skipped, saying why, when something
#                                     that nchan_missing names is not installed
#   free_port                         a loopback port that nothing listens on
#   redis_start PORT                  Redis without persistence, its data in the work folder
#   redis_stop PORT                   stops it (SIGTERM), waits for its end
#   nginx_start NAME PORT PUBPORT PACKDIR [REDISPORT]
#                                     node NAME: public locations on PORT, publisher on PUBPORT
#   nginx_stop NAME                   stops the node (SIGTERM to its master), waits for its end
#   nginx_publisher NAME              the node's publisher URL, for ostrune-pack notify
#   nginx_log NAME FILE               the path of the node's log FILE (access.log, error.log)
#   forget_pid PID                    drops an ended process from the flow's cleanup
#   publish_notify REVISION NAME [ARG...]
#                                     publish the flow's source folder with --notify to node NAME,
#                                     and the further publish arguments given
#   nchan_site PORT PUBPORT TICKETKEY deploy/nginx/ostrune-pack.conf with this run's ports (and,
#                                     without NGINX_TLS_CERT, plain HTTP), on stdout
# NGINX_CONF_SED, a sed command, changes the site and the public snippet further (a benchmark's
# comparison with other settings); NGINX_STREAM_LIMIT replaces the public snippet's limit on each
# worker's streams. NGINX_WORKERS (2) sets the nodes' worker count, NGINX_CONNECTIONS their
# worker_connections (deploy/nginx/nginx.conf's by default); NGINX_USER ("nobody nogroup", say),
# when set and run as root, the workers' user and group; NGINX_TLS_CERT and NGINX_TLS_KEY, when
# set, make the public port HTTPS with that certificate chain (PEM, the server's certificate
# first) and key.

nchan_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
declare -A nginx_pid=() nginx_conf=() nginx_pub=() redis_pid=()

nchan_module() {
  local m
  for m in /usr/share/nginx/modules/ngx_nchan_module.so /usr/lib/nginx/modules/ngx_nchan_module.so; do
    [ -f "$m" ] && { echo "$m"; return 0; }
  done
  return 1
}

nchan_missing() { # [redis-server]
  local missing=()
  command -v nginx >/dev/null || missing+=(nginx-light)
  nchan_module >/dev/null || missing+=(libnginx-mod-nchan)
  [ -z "${1:-}" ] || command -v redis-server >/dev/null || missing+=(redis-server)
  echo "${missing[*]}"
}

nchan_skip_missing() { # STEP [redis-server]
  local missing
  missing=$(nchan_missing "${2:-}")
  [ -z "$missing" ] || { echo "$1: SKIPPED: not installed: $missing (scripts/setup.sh installs them)"; exit 0; }
}

# Outside the kernel's range for outgoing connections, so that no client takes it meanwhile.
free_port() {
  local port i
  for i in $(seq 1 100); do
    port=$((20000 + RANDOM % 12000))
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || { echo "$port"; return 0; }
  done
  flow_fail "no free loopback port"
}

port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

redis_start() { # PORT
  local dir="$flow_work/redis-$1"
  mkdir -p "$dir"
  redis-server --bind 127.0.0.1 --port "$1" --save '' --appendonly no --dir "$dir" \
    --logfile "$dir/redis.log" --daemonize no >/dev/null 2>&1 &
  redis_pid[$1]=$!
  flow_pids+=($!)
  flow_wait "redis on port $1" 120 port_open "$1"
}

redis_stop() { # PORT
  kill "${redis_pid[$1]}" 2>/dev/null || true
  wait "${redis_pid[$1]}" 2>/dev/null || true
  forget_pid "${redis_pid[$1]}"
}

# The shipped site with the run's loopback ports and, for TLS, the run's certificate and ticket
# key; without NGINX_TLS_CERT the public server speaks plain HTTP and its TLS lines go.
nchan_site() { # PORT PUBPORT TICKETKEY
  local tls=(-e '/^ *ssl_/d' -e 's/ ssl / /; s/ ssl;/;/')
  [ -z "${NGINX_TLS_CERT:-}" ] || tls=(-e "s|/etc/ssl/pack.example.org.crt|$NGINX_TLS_CERT|"
    -e "s|/etc/ssl/pack.example.org.key|$NGINX_TLS_KEY|" -e "s|/etc/nginx/ostrune-pack-tickets.key|$3|")
  sed -e "s|listen 443 |listen 127.0.0.1:$1 |; /listen \[::\]/d; s|127.0.0.1:8090|127.0.0.1:$2|" \
    "${tls[@]}" ${NGINX_CONF_SED:+-e "$NGINX_CONF_SED"} "$nchan_root/deploy/nginx/ostrune-pack.conf"
}

# A value of the shipped main configuration, such as worker_connections.
nchan_main_value() { sed -n "s/^ *$1 \([0-9]*\);/\1/p" "$nchan_root/deploy/nginx/nginx.conf"; }

# The configuration of one node: deploy/nginx/ with this run's paths, plus a main file that keeps
# everything nginx writes inside the prefix.
nginx_configure() { # NAME PORT PUBPORT PACKDIR [REDISPORT]
  local prefix="$flow_work/nginx-$1" module user_line="" redis_line=""
  local connections=${NGINX_CONNECTIONS:-$(nchan_main_value worker_connections)}
  module=$(nchan_module)
  mkdir -p "$prefix/conf/snippets" "$prefix/logs" "$prefix/tmp"
  sed -e "s|/srv/ostrune-pack|$4|g" \
    ${NGINX_STREAM_LIMIT:+-e "s|limit_conn ostrune_pack_streams [0-9]*;|limit_conn ostrune_pack_streams $NGINX_STREAM_LIMIT;|"} \
    ${NGINX_CONF_SED:+-e "$NGINX_CONF_SED"} "$nchan_root/deploy/nginx/snippets/ostrune-pack-public.conf" \
    >"$prefix/conf/snippets/ostrune-pack-public.conf"
  cp "$nchan_root"/deploy/nginx/snippets/ostrune-pack-{publisher,channel}.conf "$prefix/conf/snippets/"
  if [ -n "${5:-}" ]; then
    cp "$nchan_root/deploy/nginx/redis/ostrune-pack-channel.conf" "$prefix/conf/snippets/"
    sed "s|redis://10.0.0.10:6379|redis://127.0.0.1:$5|" "$nchan_root/deploy/nginx/redis/ostrune-pack-redis.conf" \
      >"$prefix/conf/ostrune-pack-redis.conf"
    redis_line="include ostrune-pack-redis.conf;"
  fi
  # Kept across the node's restarts, as an operator keeps it: tickets from before still resume.
  [ -f "$prefix/tickets.key" ] || openssl rand 80 >"$prefix/tickets.key"
  nchan_site "$2" "$3" "$prefix/tickets.key" >"$prefix/conf/ostrune-pack.conf"
  # Past the hard limit, nginx's own raise would fail.
  local files=$(( connections * 2 + 64 )) hard
  hard=$(ulimit -Hn)
  [ "$hard" = unlimited ] || [ "$files" -le "$hard" ] || files=$hard
  # A root master would hand its workers to "nobody", who cannot read the work folder, unless
  # NGINX_USER names the user (and group) on purpose.
  if [ -n "${NGINX_USER:-}" ]; then
    user_line="user $NGINX_USER;"
  elif [ "$(id -u)" -eq 0 ]; then
    user_line="user root root;"
  fi
  cat >"$prefix/conf/nginx.conf" <<CONF
load_module $module;
daemon off;
$user_line
worker_processes ${NGINX_WORKERS:-2};
worker_rlimit_nofile $files;
pid $prefix/nginx.pid;
lock_file $prefix/nginx.lock;
error_log $prefix/logs/error.log notice;
events { worker_connections $connections; }
http {
    default_type application/octet-stream;
    log_format counted '\$request_method \$uri \$status \$bytes_sent \$ssl_session_reused';
    access_log $prefix/logs/access.log counted;
    client_body_temp_path $prefix/tmp/body;
    proxy_temp_path $prefix/tmp/proxy;
    fastcgi_temp_path $prefix/tmp/fastcgi;
    uwsgi_temp_path $prefix/tmp/uwsgi;
    scgi_temp_path $prefix/tmp/scgi;
    $redis_line
    include ostrune-pack.conf;
}
CONF
  nginx_conf[$1]="$prefix/conf/nginx.conf"
  nginx_pub[$1]="http://127.0.0.1:$3/ostrune-pack/publish"
}

nginx_start() { # NAME PORT PUBPORT PACKDIR [REDISPORT]
  nginx_configure "$@"
  local prefix="$flow_work/nginx-$1"
  nginx -p "$prefix" -c "${nginx_conf[$1]}" -e "$prefix/logs/error.log" -t >"$prefix/logs/check.log" 2>&1 ||
    { cat "$prefix/logs/check.log" >&2; flow_fail "nginx $1: configuration refused"; }
  nginx -p "$prefix" -c "${nginx_conf[$1]}" -e "$prefix/logs/error.log" >>"$prefix/logs/start.log" 2>&1 &
  nginx_pid[$1]=$!
  flow_pids+=($!)
  node_up() { port_open "$1" && port_open "$2"; }
  flow_wait "nginx $1 on ports $2 and $3" 120 node_up "$2" "$3"
  sleep 0.3  # a port that another process held ends this one soon after
  kill -0 "${nginx_pid[$1]}" 2>/dev/null ||
    { tail -n 20 "$prefix/logs/error.log" >&2; flow_fail "nginx $1 did not start"; }
}

# forget_pid PID: a process that has ended leaves the flow's list, so that the cleanup at exit
# never signals whatever process takes that id next.
forget_pid() {
  local kept=() p
  for p in "${flow_pids[@]}"; do [ "$p" = "$1" ] || kept+=("$p"); done
  flow_pids=("${kept[@]}")
}

nginx_stop() { # NAME
  kill "${nginx_pid[$1]}" 2>/dev/null || true
  wait "${nginx_pid[$1]}" 2>/dev/null || true
  forget_pid "${nginx_pid[$1]}"
}

nginx_publisher() { echo "${nginx_pub[$1]}"; }
nginx_log() { echo "$flow_work/nginx-$1/logs/$2"; }

publish_notify() { # REVISION NAME [ARG...]
  local revision=$1 node=$2
  shift 2
  "$flow_pack" publish --mods "$flow_src" --revision "$revision" --date "$flow_date" \
    --key "$flow_work/key/private-key.pem" --dir "$flow_work/pack" --notify "$(nginx_publisher "$node")" \
    "$@" >"$flow_work/publish.log" 2>&1 ||
    { cat "$flow_work/publish.log" >&2; flow_fail "publish --notify r$revision to node $node"; }
}
