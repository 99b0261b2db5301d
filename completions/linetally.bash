# bash completion for linetally                                  -*- shell-script -*-
#
# Completes the options, the values of the options that take a word (themes, render modes,
# sort orders, output formats, logic commands) and file names. The theme ids come from the program itself
# (`linetally --theme` lists them), so the list never goes stale.

_linetally_common_options="--help -h --version --theme --geometry --fullscreen --screenshot
    --verbose --quiet --render-mode --prerender"
_linetally_app_options="-n --ignore-case --min-count --sort --selftest"
_linetally_app_options+=" --format --percent --cumulative"
_linetally_console_options="--help -h --version --verbose --quiet --interval"
# What of a line is counted; not read by --logic merge.
_linetally_key_options="-f --fields -d --delimiter --match --invert-match --extract --mask"

# Prints the theme ids, one a line, from the listing of the program named in $1.
_linetally_themes() {
    local program=${1/#\~/$HOME} line id
    "$program" --theme 2>/dev/null </dev/null | while IFS= read -r line; do
        # Listing rows are indented by two spaces, the id first; the heading line is not.
        [[ $line == "  "[![:space:]]* ]] || continue
        id=${line#  }
        printf '%s\n' "${id%%[[:space:]]*}"
    done
}

# Sets COMPREPLY to the words of $1 that begin with $2, each prefixed with $3.
_linetally_reply() {
    local word
    COMPREPLY=()
    for word in $(compgen -W "$1" -- "$2"); do
        COMPREPLY+=("$3$word")
    done
}

# Returns 0 when the word in $1 is a common option that takes its value from the next word.
_linetally_takes_value() {
    case $1 in
        --theme | --geometry | --screenshot | --render-mode) return 0 ;;
    esac
    return 1
}

# Works out where the cursor is: sets mode to "top" (before any command), "command"
# (right after --logic), "run" (after --logic run), "merge" (after --logic merge) or "none"
# (after another logic command), and seen_plain when an argument that is not a common option
# precedes the cursor.
_linetally_context() {
    local i=1 word
    mode=top
    seen_plain=0
    while (( i < COMP_CWORD )); do
        word=${COMP_WORDS[i]}
        if [[ $word == --logic && $seen_plain == 0 ]]; then
            if (( i + 1 == COMP_CWORD )); then
                mode=command
            elif [[ ${COMP_WORDS[i + 1]} == run || ${COMP_WORDS[i + 1]} == merge ]]; then
                mode=${COMP_WORDS[i + 1]}
            else
                mode=none
            fi
            return
        fi
        if _linetally_takes_value "$word"; then
            # The value follows, possibly split off at "=" by bash.
            [[ ${COMP_WORDS[i + 1]} == "=" ]] && (( i++ ))
            (( i++ ))
        elif [[ $word == "=" || " $_linetally_common_options " == *" $word "* ]]; then
            :
        elif [[ $word == --*=* ]] && _linetally_takes_value "${word%%=*}"; then
            :
        else
            seen_plain=1
        fi
        (( i++ ))
    done
}

# Completes the value of option $1 (current text $2, reply prefix $3). Returns 1 when the
# option takes no value, so that the caller completes options and files instead.
_linetally_value() {
    local program=$4
    case $1 in
        --theme) _linetally_reply "$(_linetally_themes "$program")" "$2" "$3" ;;
        --render-mode) _linetally_reply "immediate dirty retained prerender" "$2" "$3" ;;
        --sort) [[ -z $3 ]] || return 1; _linetally_reply "count alpha" "$2" "" ;;
        --format) _linetally_reply "text tsv csv jsonl" "$2" "$3" ;;
        --screenshot)
            local file
            COMPREPLY=()
            while IFS= read -r file; do COMPREPLY+=("$3$file"); done < <(compgen -f -- "$2")
            ;;
        --geometry | --min-count | --interval | -n) COMPREPLY=() ;;
        -f | --fields | -d | --delimiter | --match | --extract) COMPREPLY=() ;;
        *) return 1 ;;
    esac
    return 0
}

_linetally() {
    local program=$1 cur=${COMP_WORDS[COMP_CWORD]} prev="" opt="" prefix=""
    local mode seen_plain
    (( COMP_CWORD > 0 )) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()

    # ---- option values: "--opt value", "--opt=value" kept whole, or split at "=" by bash
    if [[ $cur == "=" && $prev == --* ]]; then
        opt=$prev cur=""
    elif [[ $prev == "=" ]] && (( COMP_CWORD > 1 )); then
        opt=${COMP_WORDS[COMP_CWORD - 2]}
    elif [[ $cur == --*=* ]]; then
        opt=${cur%%=*} prefix="$opt=" cur=${cur#*=}
    else
        opt=$prev
    fi
    _linetally_context
    if [[ $mode == command ]]; then
        _linetally_reply "run mock selftest merge" "$cur" ""
        return 0
    fi
    [[ $mode == none ]] && return 0
    if [[ $mode == run || $mode == merge ]]; then
        # After --logic run the window options are rejected, so they are not offered.
        case $opt in --theme | --geometry | --screenshot | --render-mode) opt="" ;; esac
    elif [[ $opt == --interval ]]; then
        opt=""
    fi
    [[ -n $opt ]] && _linetally_value "$opt" "$cur" "$prefix" "$program" && return 0

    # ---- options and files
    if [[ $cur == -* ]]; then
        local words="$_linetally_app_options"
        [[ $mode == merge ]] || words+=" $_linetally_key_options"
        if [[ $mode == merge ]]; then
            words="${words/ --selftest/} $_linetally_console_options"
        elif [[ $mode == run ]]; then
            words+=" $_linetally_console_options"
        else
            words+=" $_linetally_common_options"
            [[ $seen_plain == 0 ]] && words+=" --logic"
        fi
        _linetally_reply "$words" "$cur" ""
    else
        local file
        while IFS= read -r file; do COMPREPLY+=("$file"); done < <(compgen -f -- "$cur")
    fi
    return 0
}

complete -o filenames -F _linetally linetally
