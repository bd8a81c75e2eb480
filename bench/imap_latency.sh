#!/usr/bin/env bash
# One archiving run over 1,000 mails (500 with a 100 KB attachment and a small note, 500
# without attachments) in an IMAP account on a throw-away Dovecot, reached through a relay on
# 127.0.0.1 that delays each direction by 10 ms (a 20 ms round trip). Prints mails per second;
# the target is at least 100.
source "$(dirname "$0")/common.bash"
bench="$BUILD/benchbin/bench_archive"
relay="$BUILD/benchbin/bench_relay"
mk="$BUILD/bin/mkmailstore"
need_built "$bench" "$relay" "$mk"
mails=${IMAP_MAILS:-500}
delay_ms=${IMAP_DELAY_MS:-10}
work=$(mktemp -d "${TMPDIR:-/tmp}/bench_imap_latency.XXXXXX")
imap_env=$(VELTRIN_BIN="$BUILD/bin" scripts/imap-server start --bulk-only --mails 1)
eval "$imap_env"
relay_pid=
cleanup() {
  [ -n "$relay_pid" ] && kill "$relay_pid" 2>/dev/null
  scripts/imap-server stop "$VELTRIN_IMAP_ROOT"
  rm -rf "$work"
}
trap cleanup EXIT

"$mk" "$work/pristine" --bulk-only --mails "$mails" --attachment-size 102400 >/dev/null
"$bench" plain "$work/pristine/.Massenpost" "$mails"
total=$((2 * mails))
cp -r "$work/pristine" "$VELTRIN_IMAP_ROOT/mail/bench"
chown -R nobody:nogroup "$VELTRIN_IMAP_ROOT/mail/bench"

"$relay" "$delay_ms" "$VELTRIN_IMAP_PORT" >"$work/relay.port" &
relay_pid=$!
for _ in $(seq 50); do [ -s "$work/relay.port" ] && break; sleep 0.1; done
port=$(head -n1 "$work/relay.port")
[ -n "$port" ] || { echo "imap_latency.sh: the relay did not start" >&2; exit 1; }

mkdir -p "$work/i/ablage"
read -r secs filed done_mails < <("$bench" run \
  "imap://bench:$VELTRIN_IMAP_PASSWORD@127.0.0.1:$port" "$(cd "$work/i" && pwd)/ablage")
[ "$done_mails" = "$total" ] || { echo "imap_latency.sh: $done_mails of $total mails processed" >&2; exit 1; }
[ "$filed" -ge "$mails" ] || { echo "imap_latency.sh: only $filed attachments filed" >&2; exit 1; }

echo "# $total mails through a relay with $((2 * delay_ms)) ms round trip; target at least 100 mails/s"
awk -v n="$total" -v s="$secs" 'BEGIN {
  printf "BENCH name=imap_latency value=%.1f unit=mails/s\n", n / s;
  printf "BENCH name=imap_latency_seconds value=%.3f unit=s\n", s;
}'
