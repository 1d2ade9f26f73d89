# The loopback port of a server that a script starts; sourced.
#
# A port that no listener shows may still be taken: the kernel gives the
# ports of its local range (/proc/sys/net/ipv4/ip_local_port_range) to the
# client ends of connections, and a client end that closed first holds its
# port in TIME-WAIT for a minute after. A server cannot bind such a port on
# its address, SO_REUSEADDR or not, and on a host busy with loopback
# connections a good part of that range is held so. free_port therefore
# picks below the local range, or above it when there is too little room
# below, a port that no TCP socket of this host uses in any state.

# A free port on standard output; status 1 when none was found.
free_port() {
  local low=32768 high=60999 first last port
  read -r low high </proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || true
  if [ "$low" -gt 21000 ]; then
    first=20000 last=$((low - 1))
  elif [ "$high" -lt 64535 ]; then
    first=$((high + 1)) last=65535
  else
    # The local range leaves no room: any port may be held.
    first=20000 last=60000
  fi
  for _ in $(seq 1 100); do
    port=$(shuf -i "$first-$last" -n 1)
    ss -Htan "sport = :$port" | grep -q . || { echo "$port"; return 0; }
  done
  return 1
}
