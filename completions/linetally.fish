# fish completion for linetally
#
# Completes the options, the values of the options that take a word (themes, render modes,
# sort orders, output formats, logic commands) and file names, as the bash completion does. The theme ids and
# their descriptions come from the program itself (`linetally --theme` lists them).

# The theme ids of the listing of the program on the command line, each with a tab and its
# description.
function __linetally_themes
    set -l program (commandline -opc)[1]
    set program (string replace -r '^~' -- $HOME $program)
    command -q -- $program; or return
    # Listing rows are indented by two spaces, the id first; the heading line is not.
    $program --theme 2>/dev/null </dev/null | string replace -rf '^  (\S+)\s+(.*)$' '$1\t$2'
end

# Prints where the cursor is: "top" (before any command), "plain" (the same, after an argument
# that is not a common option), "command" (right after --logic), "run" (after --logic run),
# "merge" (after --logic merge) or "none" (after another logic command).
function __linetally_mode
    set -l words (commandline -opc)[2..-1]
    set -l plain 0
    set -l i 1
    while test $i -le (count $words)
        set -l word $words[$i]
        if test "x$word" = x--logic; and test $plain = 0
            set -l next (math $i + 1)
            if test $next -gt (count $words)
                echo command
            else if contains -- "x$words[$next]" xrun xmerge
                echo $words[$next]
            else
                echo none
            end
            return
        end
        switch $word
            case --theme --geometry --screenshot --render-mode
                set i (math $i + 1)
            case '--theme=*' '--geometry=*' '--screenshot=*' '--render-mode=*'
            case --help -h --version --fullscreen --verbose --quiet --prerender
            case '*'
                set plain 1
        end
        set i (math $i + 1)
    end
    test $plain = 1; and echo plain; or echo top
end

# True when the cursor is in one of the given places.
function __linetally_in
    contains -- (__linetally_mode) $argv
end

set -l window '__linetally_in top plain'
set -l console '__linetally_in top plain run merge'

# ---- logic commands; nothing follows mock and selftest
complete -c linetally -n '__linetally_in command none' -f
complete -c linetally -n '__linetally_in command' -a run -d 'count FILEs (or standard input) with the console options'
complete -c linetally -n '__linetally_in command' -a mock -d 'count the built-in example from a file'
complete -c linetally -n '__linetally_in command' -a selftest -d 'check the engine on its built-in sample'
complete -c linetally -n '__linetally_in command' -a merge -d 'add reports up into the report of all their lines'
complete -c linetally -n '__linetally_in top' -l logic -d 'run an engine command without a window'

# ---- the application's options
complete -c linetally -n $console -s n -x -d 'print at most N rows'
complete -c linetally -n $console -l ignore-case -d 'fold ASCII case'
complete -c linetally -n $console -l min-count -x -d 'only rows counted at least N times'
complete -c linetally -n $console -l sort -x -a 'count\t"most frequent first" alpha\t"by text, in byte order"' -d 'order of the rows'
complete -c linetally -n '__linetally_in top plain run' -l selftest -d 'check the engine on its built-in sample'
complete -c linetally -n $console -l format -x -a 'text\t"the count right-aligned and the line" tsv\t"tab-separated values" csv\t"comma-separated values" jsonl\t"JSON Lines, one object a row"' -d 'how the rows are written'
complete -c linetally -n $console -l percent -d "each row's share of the total"
complete -c linetally -n $console -l cumulative -d 'the running share down the rows'

# ---- what of a line is counted (not read by --logic merge)
set -l counting '__linetally_in top plain run'
complete -c linetally -n $counting -s f -l fields -x -d 'count these fields of each line: 1,3 2-4 5-'
complete -c linetally -n $counting -s d -l delimiter -x -d 'split fields on this byte'
complete -c linetally -n $counting -l match -x -d 'count only the lines that match'
complete -c linetally -n $counting -l invert-match -d 'count only the lines that do not match'
complete -c linetally -n $counting -l extract -x -d 'count the first capture group of each match'
complete -c linetally -n $counting -l mask -d 'count numbers and ids as placeholders'

# ---- options of both the window and the console
complete -c linetally -n $console -l help -s h -d 'show the help and exit'
complete -c linetally -n $console -l version -d 'print the version and exit'
complete -c linetally -n $console -l verbose -d 'one more diagnostic line'
complete -c linetally -n $console -l quiet -d 'no "screenshot written" line'

# ---- the window's options (rejected after --logic run) and the console's own
complete -c linetally -n $window -l theme -x -a '(__linetally_themes)' -d 'colour theme of the window'
complete -c linetally -n $window -l geometry -x -d 'window size WxH, 200x150 to 7680x4320'
complete -c linetally -n $window -l fullscreen -d 'fullscreen window'
complete -c linetally -n $window -l screenshot -r -F -d 'capture the window into a PNG, then exit'
complete -c linetally -n $window -l render-mode -x -a 'immediate\t"redraw everything on expose" dirty\t"redraw the exposed part" retained\t"copy back from a snapshot (default)" prerender\t"retained, caches warmed"' -d 'how exposed parts are restored'
complete -c linetally -n $window -l prerender -d 'retained mode with warm caches'
complete -c linetally -n '__linetally_in run merge' -l interval -x -d 'validated seconds (nothing is sampled)'
