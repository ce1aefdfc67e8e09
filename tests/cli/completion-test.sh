#!/usr/bin/env bash
# voltaris-cli's man page and completions against its --help, and the bash
# completion run as bash runs it: COMP_WORDS and COMP_CWORD set, the
# function called.   completion-test.sh PATH/TO/voltaris-cli
set -uo pipefail
export LC_ALL=C
cli=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

"$cli" --generate man >"$tmp/man" && "$cli" --generate bash >"$tmp/bash" && "$cli" --generate zsh >"$tmp/zsh" &&
    "$cli" --generate fish >"$tmp/fish" && "$cli" --generate markdown >"$tmp/md" || { echo "FAIL: --generate"; exit 1; }
bash -n "$tmp/bash" || fail "the bash completion does not parse"
if command -v zsh >/dev/null; then zsh -n "$tmp/zsh" || fail "the zsh completion does not parse"; fi
if command -v fish >/dev/null; then fish -n "$tmp/fish" || fail "the fish completion does not parse"; fi

# --- help, man page, completions and the Markdown reference agree ----------
# Options as --help lists them: "  -o,--output FILE ...", positionals "  FILE TEXT ...".
help_options() { "$cli" $1 --help | sed -n '/^Options:/,/^$/p' | grep -oE '^  (-[a-zA-Z],)?--[a-z0-9-]+' | grep -oE -- '--[a-z0-9-]+$'; }
help_positionals() { "$cli" $1 --help | sed -n '/^Positionals:/,/^$/p' | grep -oE '^  [A-Z][A-Z0-9_]*'; }
# The man page's block of one command (its .SS up to the next), or of the global options.
man_block() {
    if [[ -z $1 ]]; then sed -n '/^\.SH GLOBAL OPTIONS/,/^\.SH /p' "$tmp/man"; else
        sed -n "/^\.SS $1\$/,/^\.S[SH] /p" "$tmp/man"; fi
}
commands=$("$cli" --help | sed -n '/^Subcommands:/,/^$/p' | grep -oE '^  [a-z][a-z0-9-]*' | tr -d ' ')
[[ $(wc -w <<<"$commands") -ge 10 ]] || fail "--help lists only: $commands"
for cmd in "" $commands; do
    man=$(man_block "$cmd")
    [[ -n $man ]] || fail "man page: no section for '$cmd'"
    bash_opts=" $(grep -E "^    '$cmd'\) printf" "$tmp/bash" | tr '\n' ' ') "
    zsh_block=$(if [[ -z $cmd ]]; then sed -n '/_arguments -C/,/1:command/p' "$tmp/zsh"; else
        sed -n "/^        $cmd)\$/,/ ;;\$/p" "$tmp/zsh"; fi)
    md_block=$(if [[ -z $cmd ]]; then sed -n '/^## Global options/,/^## Commands/p' "$tmp/md"; else
        sed -n "/^### $cmd\$/,/^##/p" "$tmp/md"; fi)
    [[ -n $md_block ]] || fail "markdown: no section for '$cmd'"
    fish_when=$([[ -z $cmd ]] && echo "'__fish_use_subcommand'" || echo "'__fish_seen_subcommand_from $cmd'")
    if [[ -n $cmd ]]; then
        [[ " $(grep -E "^    ''\) printf" "$tmp/bash") " == *" $cmd "* ]] || fail "bash: no command $cmd"
        grep -qE "^ +'$cmd:" "$tmp/zsh" || fail "zsh: no command $cmd"
        grep -q -- "-n __fish_use_subcommand -a $cmd " "$tmp/fish" || fail "fish: no command $cmd"
    fi
    for opt in $(help_options "$cmd"); do
        roff=${opt//-/\\\\-}
        # --help is told once, among the global options.
        [[ -n $cmd && $opt == --help ]] || grep -q "\\\\fB$roff\\\\fR" <<<"$man" || fail "man page: '$cmd' has no $opt"
        [[ $bash_opts == *" $opt "* ]] || fail "bash: '$cmd' has no $opt"
        grep -q -- "'[*]\\?$opt[=\\[]" <<<"$zsh_block" || fail "zsh: '$cmd' has no $opt"
        grep -q -- "-n $fish_when.* -l ${opt#--}\\b" "$tmp/fish" || fail "fish: '$cmd' has no $opt"
        [[ -n $cmd && $opt == --help ]] || grep -qF -- "\`$opt\`" <<<"$md_block" || fail "markdown: '$cmd' has no $opt"
    done
    for pos in $(help_positionals "$cmd"); do
        grep -q "\\\\fI$pos\\\\fR" <<<"$man" || fail "man page: '$cmd' has no $pos"
        grep -qE "^    '$cmd'\) echo $pos " "$tmp/bash" || fail "bash: '$cmd' has no positional $pos"
        grep -qF -- "\`$pos\`" <<<"$md_block" || fail "markdown: '$cmd' has no $pos"
    done
done

# --- the bash completion, as bash calls it --------------------------------
# A stand-in program whose `list` shows one kit.
cat >"$tmp/fake-cli" <<'LIST'
#!/bin/sh
[ "$1" = list ] && echo 'serial:/dev/ttyUSB0  ftdi:001:007  serial number FT12AB  QVKIT "ZOR Development System"  ok'
LIST
chmod +x "$tmp/fake-cli"
mkdir -p "$tmp/by-id" "$tmp/files/sub"
touch "$tmp/by-id/usb-ZOR_Development_System_FT12AB-if00-port0"
touch "$tmp/files/"{a.h5,b.csv,c.txt,d.qv6200cfg,e.hdf5}

source "$tmp/bash"
_voltaris_cli_by_id=$tmp/by-id
COMP_WORDBREAKS=${COMP_WORDBREAKS:-\"\'><=;|&(:}
# The words as bash splits them at COMP_WORDBREAKS; the last is completed.
complete_words() {
    COMP_WORDS=("$@")
    COMP_CWORD=$(($# - 1))
    COMPREPLY=()
    _voltaris_cli
    ((${#COMPREPLY[@]})) && printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' '
}
check() {  # expected replies, sorted, then the words
    local want=$1
    shift
    local got
    got=$(cd "$tmp/files" && complete_words "$@")
    [[ $got == "$want" ]] || fail "completing '$*': got '$got', want '$want'"
}
f=$tmp/fake-cli
check "export " voltaris-cli ex
check "measure measures " voltaris-cli --port sim --timeout 3 me
check "crossings " voltaris-cli cr
check "--rate --record " voltaris-cli measure --r
check "--from " voltaris-cli stats run.h5 --f
check "12.5k 3.125k 6.26k " voltaris-cli measure --seconds 5 --rate ""
check "6.26k " voltaris-cli measure --rate = 6
check "application " voltaris-cli --mode app
check "closed " voltaris-cli --switch hrv-connect = c
check "SN:FT12AB auto ftdi serial:/dev/ttyUSB0 serial:$tmp/by-id/usb-ZOR_Development_System_FT12AB-if00-port0 sim sim:6202 " \
    "$f" --port ""
check "FT12AB " "$f" --port SN :
check "/dev/ttyUSB0 $tmp/by-id/usb-ZOR_Development_System_FT12AB-if00-port0 " "$f" --port serial : ""
check "6202 " "$f" --port = sim : 6
check "a.h5 b.csv e.hdf5 sub " voltaris-cli stats ""
check "a.h5 b.csv e.hdf5 sub " voltaris-cli measure --record ""
check "a.h5 b.csv e.hdf5 sub " voltaris-cli crossings ""
check "VSTS " voltaris-cli crossings a.h5 --channel VST
check "VSTS= " voltaris-cli measures a.h5 --charge VST
check "b.csv sub " voltaris-cli export a.h5 -o ""
check "d.qv6200cfg sub " voltaris-cli --port sim write ""
check "d.qv6200cfg " voltaris-cli check d
check "" voltaris-cli measure --seconds ""

# fish completes without a terminal too.
if command -v fish >/dev/null; then
    fish_check() {  # expected, sorted, then the command line
        local got
        got=$(cd "$tmp/files" && fish -c "source '$tmp/fish'; complete -C '$2'" | cut -f1 | sort | tr '\n' ' ')
        [[ $got == "$1" ]] || fail "fish completing '$2': got '$got', want '$1'"
    }
    fish_check "export " "voltaris-cli ex"
    fish_check "12.5k 3.125k 6.26k " "voltaris-cli measure --rate "
    fish_check "application configure " "voltaris-cli --mode "
    fish_check "--from --help --json --to " "voltaris-cli stats --"
fi

((failures == 0)) && echo "man page, completions and --help agree; bash completes"
exit $((failures > 0))
