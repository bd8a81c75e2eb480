#!/usr/bin/env bash
# One archiving run over 1,000 mails (500 with a 100 KB attachment and a small note, 500
# without attachments) in an IMAP account on a throw-away Dovecot on loopback, next to the same
# run over the same store as Maildir. Prints mails per second of both and their ratio; the
# IMAP run may take at most twice as long (at least half the Maildir rate).
source "$(dirname "$0")/common.bash"
bench="$BUILD/benchbin/bench_archive"
mk="$BUILD/bin/mkmailstore"
need_built "$bench" "$mk"
mails=${IMAP_MAILS:-500}
work=$(mktemp -d "${TMPDIR:-/tmp}/bench_imap.XXXXXX")
imap_env=$(VELTRIN_BIN="$BUILD/bin" scripts/imap-server start --bulk-only --mails 1)
eval "$imap_env"
trap 'scripts/imap-server stop "$VELTRIN_IMAP_ROOT"; rm -rf "$work"' EXIT

"$mk" "$work/pristine" --bulk-only --mails "$mails" --attachment-size 102400 >/dev/null
"$bench" plain "$work/pristine/.Massenpost" "$mails"
total=$((2 * mails))

# Maildir: a copy of the store.
cp -r "$work/pristine" "$work/store"
mkdir -p "$work/m/ablage"
read -r m_secs m_filed m_mails < <("$bench" run "$work/store" "$(cd "$work/m" && pwd)/ablage")

# IMAP: the same store as the account "bench".
cp -r "$work/pristine" "$VELTRIN_IMAP_ROOT/mail/bench"
chown -R nobody:nogroup "$VELTRIN_IMAP_ROOT/mail/bench"
mkdir -p "$work/i/ablage"
read -r i_secs i_filed i_mails < <("$bench" run \
  "imap://bench:$VELTRIN_IMAP_PASSWORD@127.0.0.1:$VELTRIN_IMAP_PORT" "$(cd "$work/i" && pwd)/ablage")

for v in "$m_mails" "$i_mails"; do
  [ "$v" = "$total" ] || { echo "imap.sh: $v of $total mails processed" >&2; exit 1; }
done
[ "$i_filed" = "$m_filed" ] || { echo "imap.sh: $i_filed attachments over IMAP, $m_filed over Maildir" >&2; exit 1; }
# Names carry the time of the run; the contents must be the same.
cmp -s <(cd "$work/m/ablage" && md5sum -- * | cut -d' ' -f1 | sort) \
  <(cd "$work/i/ablage" && md5sum -- * | cut -d' ' -f1 | sort) ||
  { echo "imap.sh: filed files differ" >&2; exit 1; }

awk -v n="$total" -v ms="$m_secs" -v is="$i_secs" 'BEGIN {
  mr = n / ms; ir = n / is;
  printf "BENCH name=imap_archive_rate value=%.1f unit=mails/s baseline=%.1f ratio=%.3f\n", ir, mr, ir / mr;
  printf "BENCH name=imap_archive_seconds value=%.3f unit=s baseline=%.3f ratio=%.3f limit=2\n", is, ms, is / ms;
}'
