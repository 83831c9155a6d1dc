# run.tcl --
#
#	The benchmark suite: times each workload from Tcl (median over several
#	repetitions of enough iterations), runs NumPy's side of the same
#	workloads in the same run when a python3 with numpy is found, and
#	prints one table with the ratio of our time to the baseline's.
#
#	tclsh bench/run.tcl ?-floor libfloor.so? ?-work dir? ?-only glob?
#	                    ?-reps n? ?-nonumpy?
#
#	The package is found through TCLLIBPATH, as for the tests. The floor
#	library (bench/floor.c) measures the bare Tcl calls of list
#	conversion; without it those rows show no baseline.

package require Tensor 4.0

array set opt {-floor {} -work {} -only * -reps 5 -nonumpy 0 -rss {}}
foreach {key value} $argv {
    if {![info exists opt($key)]} {
        puts stderr "unknown option $key"
        exit 2
    }
    set opt($key) $value
}
# Scratch files go under the build folder, which git ignores.
if {$opt(-work) eq {}} {
    set opt(-work) [file join [file dirname [file normalize [info script]]] .. build bench work]
}
file mkdir $opt(-work)
set work [file normalize $opt(-work)]

# --- workloads ---------------------------------------------------------
#
# Each is: name setup body. The setup runs once in the global namespace;
# the body is compiled as a procedure and called in the timing loop.

proc randlist {n type} {
    set l {}
    if {$type in {double float}} {
        for {set i 0} {$i < $n} {incr i} {lappend l [expr {rand()}]}
    } else {
        for {set i 0} {$i < $n} {incr i} {lappend l [expr {int(rand() * 200)}]}
    }
    return $l
}

# A nested list of the given shape holding random values in [0, 1) (or
# integers 0..199); beyond 10^6 elements the rows of the last level repeat,
# to keep the setup short.
proc randvalue {type dims} {
    if {[llength $dims] == 1} {
        set n [lindex $dims 0]
        if {$n <= 1000000} {return [randlist $n $type]}
        return [lrepeat [expr {$n / 1000}] {*}[randlist 1000 $type]]
    }
    set total 1
    foreach d $dims {set total [expr {$total * $d}]}
    set rest [lrange $dims 1 end]
    set rows {}
    if {$total > 1000000} {
        set one [randvalue $type $rest]
        return [lrepeat [lindex $dims 0] $one]
    }
    for {set i 0} {$i < [lindex $dims 0]} {incr i} {
        lappend rows [randvalue $type $rest]
    }
    return $rows
}

proc randtensor {name type dims} {
    tensor::create $name -type $type -initial [randvalue $type $dims]
}

# Workloads that set their own thread count give it back to this one.
set defaultThreads [tensor::config -threads]

set workloads {}
proc workload {name setup body} {
    lappend ::workloads $name $setup $body
}

foreach n {512 64} {
    workload mm_multensor$n "
        randtensor A double {$n $n}; randtensor B double {$n $n}
        tensor::create P -size {$n $n}
    " {P = multensor A B {1 0}}
    workload mm_expr$n "
        randtensor A double {$n $n}; randtensor B double {$n $n}
        tensor::create P -size {$n $n}
    " {tensor::expr {P(i,k) = A(i,j)*B(j,k)}}
}
workload tdot32 {
    randtensor A double {32 32 32}; randtensor B double {32 32 32}
    tensor::create R -size {32 32}
} {tensor::expr {R(i,l) = A(i,j,k)*B(j,k,l)}}
workload matvec2000 {
    randtensor M double {2000 2000}; randtensor x double {2000}
    tensor::create v -size {2000}
} {tensor::expr {v(i) = M(i,j)*x(j)}}
workload outer2000 {
    randtensor x double {2000}; randtensor y double {2000}
    tensor::create O -size {2000 2000}
} {tensor::expr {O(i,j) = x(i)*y(j)}}
workload addT2000 {
    randtensor M double {2000 2000}; randtensor N double {2000 2000}
    tensor::create P -size {2000 2000}
} {tensor::expr {P(i,j) = M(i,j) + N(j,i)}}

# Elementwise: 10^7 doubles as 1000 x 10000, whole or rows 0..998 and
# columns 1..9998.
set elemSetup {
    randtensor a double {1000 10000}; randtensor b double {1000 10000}
}
set sec {{0 998} {1 9998}}
foreach {kind body} {
    add_scalar {a += scalar 1.5}
    mul_scalar {a *= scalar 1.0000001}
    add_tensor {a += tensor b}
    assign_tensor {a = tensor b}
} {
    workload $kind $elemSetup $body
    regsub {^a } $body "a section {$sec} " secBody
    if {[string match *tensor* $kind]} {
        append secBody " section {$sec}"
    }
    workload ${kind}_sec $elemSetup $secBody
}

# Same-type pair products against the general per-element path, which
# mixed operand types take.
foreach type {float int byte short unsigned} {
    workload pp_$type "
        randtensor A $type {256 256}; randtensor B $type {256 256}
        tensor::create P -type $type -size {256 256}
    " {P = multensor A B {1 0}}
    workload ppmix_$type "
        randtensor A $type {256 256}; randtensor B double {256 256}
        tensor::create P -size {256 256}
    " {P = multensor A B {1 0}}
}

workload list_get {
    randtensor t double {1000 1000}; set ::L [t]; rename t {}
} {tensor::create t -initial $::L; rename t {}}
workload list_put {
    randtensor t double {1000 1000}
} {set r [t]; unset r}
workload floor_get {
    randtensor t double {1000 1000}; set ::L [t]; rename t {}
} {floor::getdoubles $::L}
workload floor_put {} {set r [floor::buildlist 1000 1000]; unset r}

workload bin_write {
    randtensor t double {10000000}; set ::f [file join $::work tcl_bin]
} {t write $::f}
workload bin_read {
    randtensor t double {10000000}; set ::f [file join $::work tcl_bin_r]
    t write $::f; rename t {}
} {tensor::create r -initfile $::f; rename r {}}
workload txt_write {
    randtensor t double {1000000}; set ::f [file join $::work tcl_txt]
} {t write $::f text}
workload txt_read {
    randtensor t double {1000000}; set ::f [file join $::work tcl_txt_r]
    t write $::f text; rename t {}
} {tensor::create r -initfile $::f; rename r {}}

workload small_expr {
    tensor::create a -initial {0.5 1.5 2.5}
    tensor::create b -initial {1 2 3}
    tensor::create c -size {3}
} {tensor::expr {c(i) = a(i) + b(i)}}

# Diagnostic: a word of about 10^6 tokens, long sums of numbers and of
# sections; timed from its cached tree, and its peak memory (parse, cache
# and run in a fresh tclsh) listed below the table.
workload expr_chain {
    tensor::create s -size {}
    tensor::create u -initial {1 2 3}
    tensor::create w -size {3}
    set ::chain "s() = 1[string repeat +1 250000]; w(i) = u(i)[string repeat +u(i) 100000]"
} {tensor::expr $::chain}

# --- table rows -----------------------------------------------------------
#
# label, our workload, baseline kind (numpy, einsum: numpy too, ours:
# another of our workloads, floor, abs: microseconds, none: a time of its
# own), baseline name, goal on the ratio.

set rows {}
proc row {args} {lappend ::rows $args}
foreach n {512 64} {
    set g [expr {$n == 512 ? 1.5 : 2}]
    row "multensor ${n}x$n double" mm_multensor$n numpy mm$n $g
    row "expr P=A*B ${n}x$n" mm_expr$n numpy mm$n $g
    row "multensor ${n}x$n vs einsum" mm_multensor$n numpy einsum$n 0.2
    row "expr P=A*B ${n}x$n vs einsum" mm_expr$n numpy einsum$n 0.2
}
row "expr A(i,j,k)*B(j,k,l) 32" tdot32 numpy tdot32 1.5
row "expr M(i,j)*x(j) 2000" matvec2000 numpy matvec2000 1.5
row "expr x(i)*y(j) 2000" outer2000 numpy outer2000 1.5
row "expr M(i,j)+N(j,i) 2000" addT2000 numpy addT2000 2
foreach kind {add_scalar mul_scalar add_tensor assign_tensor} {
    set op [dict get {add_scalar "+= scalar" mul_scalar "*= scalar"
        add_tensor "+= tensor" assign_tensor "= tensor"} $kind]
    row "$op 1e7 whole" $kind numpy $kind 1.2
    row "$op 1e7 section" ${kind}_sec numpy ${kind}_sec 1.2
}
foreach type {float int byte short unsigned} {
    row "multensor 256 $type vs mixed" pp_$type ours ppmix_$type 0.1
}
row "list -> tensor 1000x1000" list_get floor floor_get 2
row "tensor -> list 1000x1000" list_put floor floor_put 2
row "list -> tensor (numpy array)" list_get numpy list_get {}
row "tensor -> list (numpy tolist)" list_put numpy list_put {}
row "binary write 1e7" bin_write numpy bin_write 1.2
row "binary read 1e7" bin_read numpy bin_read 1.2
row "ASCII write 1e6" txt_write numpy txt_write 0.25
row "ASCII read 1e6" txt_read numpy txt_read 1
row "expr c(i)=a(i)+b(i) n=3 (us)" small_expr abs 2.0 1
row "expr c(i)=a(i)+b(i) vs numpy" small_expr numpy small_expr {}
row "expr 1e6-token chain, cached" expr_chain none {} {}

# Each area's own workloads and rows: bench/w_AREA.tcl calls workload and
# row as above; its NumPy side is bench/np_AREA.py.
foreach f [lsort [glob -nocomplain -directory [file dirname [file normalize [info script]]] w_*.tcl]] {
    source $f
}

# --- timing -----------------------------------------------------------------

proc drop {args} {
    foreach name $args {
        if {[llength [info commands ::$name]]} {
            rename ::$name {}
        }
    }
}

# Median, over reps repetitions, of the mean microseconds per call of the
# procedure; each repetition runs enough calls to last about 0.2 s.
proc measure {proc reps} {
    $proc
    set n 1
    while 1 {
        set t [lindex [time $proc $n] 0]
        if {$t * $n >= 50000 || $n >= (1 << 20)} break
        set n [expr {$n * 4}]
    }
    set n [expr {max(1, int($n * 200000.0 / max($t * $n, 1)))}]
    set times {}
    for {set r 0} {$r < $reps} {incr r} {
        lappend times [lindex [time $proc $n] 0]
    }
    return [lindex [lsort -real $times] [expr {$reps / 2}]]
}

proc tensors {} {
    set l {}
    foreach c [info commands ::*] {
        if {[tensor::exists $c]} {lappend l $c}
    }
    return $l
}

proc runWorkload {name setup body} {
    tensor::config -threads $::defaultThreads
    catch {tensor::config -summation ordered}
    uplevel #0 $setup
    proc ::bench_body {} $body
    set code [catch {measure ::bench_body $::opt(-reps)} t]
    foreach c [tensors] {rename $c {}}
    if {$code} {
        puts stderr "$name: $t"
        return {}
    }
    return $t
}

proc vmhwm {} {
    set f [open /proc/self/status]
    set s [read $f]
    close $f
    if {[regexp {VmHWM:\s+(\d+)} $s -> kb]} {return $kb}
    return 0
}

# Child mode: peak resident memory of one call of a workload, in kB, before
# and after the call.
if {$opt(-rss) ne {}} {
    foreach {name setup body} $workloads {
        if {$name eq $opt(-rss)} {
            uplevel #0 $setup
            # Forget the setup's own peak (nested lists of the operands), so
            # the peak below is the call's.
            catch {
                set f [open /proc/self/clear_refs w]
                puts -nonewline $f 5
                close $f
            }
            set before [vmhwm]
            if {[catch {uplevel #0 $body} msg]} {
                puts "error"
                exit 0
            }
            puts "$before [vmhwm]"
            exit 0
        }
    }
    exit 1
}

if {$opt(-floor) ne {}} {
    load [file normalize $opt(-floor)] Floor
}

# Which of our workloads and which NumPy workloads the selected rows need.
set selected {}
set need {}
set needNumpy {}
foreach row $rows {
    lassign $row label ours kind base goal
    if {![string match $opt(-only) $label] && ![string match $opt(-only) $ours]} {
        continue
    }
    lappend selected $row
    dict set need $ours 1
    switch $kind {
        ours - floor {dict set need $base 1}
        numpy {if {$base ni $needNumpy} {lappend needNumpy $base}}
    }
}

# A python3 on PATH that has numpy.
proc findNumpy {} {
    if {[info exists ::env(PYTHON)]} {
        set candidates [list $::env(PYTHON)]
    } else {
        set candidates {}
        foreach dir [split $::env(PATH) :] {
            set p [file join $dir python3]
            if {[file executable $p] && $p ni $candidates} {lappend candidates $p}
        }
    }
    foreach p $candidates {
        if {![catch {exec $p -c "import numpy" 2>@1}]} {
            return $p
        }
    }
    return {}
}

set numpyNote {}
array set npTime {}
if {[llength $needNumpy] && !$opt(-nonumpy)} {
    set python [findNumpy]
    if {$python eq {}} {
        set numpyNote "numpy not installed"
    } else {
        # Some machines set OPENBLAS_CORETYPE (and OPENBLAS_L2_SIZE) to keep
        # old OpenBLAS builds off kernels they get wrong; a current one then
        # runs slower kernels than it would choose. NumPy's side runs
        # without both, so that it is measured at its own best; the
        # package's side and everything else keep the environment as it is.
        set blasEnv {}
        foreach var {OPENBLAS_CORETYPE OPENBLAS_L2_SIZE} {
            if {[info exists env($var)]} {
                dict set blasEnv $var $env($var)
                unset env($var)
            }
        }
        set env(OPENBLAS_NUM_THREADS) 1
        set env(OMP_NUM_THREADS) 1
        set env(MKL_NUM_THREADS) 1
        set script [file join [file dirname [file normalize [info script]]] numpy_bench.py]
        puts stderr "numpy side: $python"
        # Names ending in @mt run with NumPy's default threads.
        set single [lsearch -all -inline -not -glob $needNumpy *@mt]
        set multi [lsearch -all -inline -glob $needNumpy *@mt]
        set out {}
        if {[llength $single]} {
            set out [exec $python $script $work {*}$single 2>@stderr]
        }
        if {[llength $multi]} {
            unset env(OPENBLAS_NUM_THREADS) env(OMP_NUM_THREADS) env(MKL_NUM_THREADS)
            lappend out {*}[exec $python $script $work {*}$multi 2>@stderr]
        }
        set blas {}
        foreach {name t} $out {
            if {$name eq "@blas"} {
                if {$t ni $blas} {lappend blas $t}
            } elseif {[string is double -strict $t]} {
                set npTime($name) $t
            }
        }
        set ver [exec $python -c "import numpy; print(numpy.__version__)"]
        dict for {var value} $blasEnv {
            set env($var) $value
        }
        catch {unset env(OPENBLAS_NUM_THREADS) env(OMP_NUM_THREADS) env(MKL_NUM_THREADS)}
        set numpyNote "numpy $ver"
        if {[llength $blas]} {
            append numpyNote " ([join $blas {, }])"
        }
    }
} elseif {[llength $needNumpy]} {
    set numpyNote "numpy not run"
}

array set ourTime {}
foreach {name setup body} $workloads {
    if {[dict exists $need $name]} {
        puts -nonewline stderr "$name ... "
        flush stderr
        set ourTime($name) [runWorkload $name $setup $body]
        puts stderr $ourTime($name)
    }
}

# Rows that compare two of our own workloads are timed again side by side,
# the two taking turns, so that a machine whose speed drifts during the run
# (a shared host) moves both alike; the medians of the turns stand in the
# row. Not the floor's rows: their workloads are neighbours anyway, and the
# list rows, repeated, meet a heap left by the earlier setups where each
# tensor's storage comes as fresh pages (list -> tensor 2.7x the floor by
# turns, 1.3x first).
proc median {l} {lindex [lsort -real $l] [expr {[llength $l] / 2}]}
array set workScript {}
foreach {name setup body} $workloads {
    set workScript($name) [list $setup $body]
}
array set pairTime {}
foreach row $selected {
    lassign $row label ours kind base goal
    if {$kind ne "ours" || [info exists pairTime($ours,$base)] ||
            $ourTime($ours) eq {} || ![info exists ourTime($base)] || $ourTime($base) eq {}} {
        continue
    }
    puts -nonewline stderr "$ours and $base by turns ... "
    flush stderr
    set ta {}
    set tb {}
    for {set r 0} {$r < 3} {incr r} {
        lappend ta [runWorkload $ours {*}$workScript($ours)]
        lappend tb [runWorkload $base {*}$workScript($base)]
    }
    if {{} ni [concat $ta $tb]} {
        set pairTime($ours,$base) [list [median $ta] [median $tb]]
        puts stderr $pairTime($ours,$base)
    } else {
        puts stderr failed
    }
}

# --- the table ----------------------------------------------------------

proc fmt {t} {
    if {$t eq {}} {return "n/a"}
    if {$t >= 100} {return [format %.0f $t]}
    if {$t >= 1} {return [format %.2f $t]}
    return [format %.3f $t]
}

set lines {}
lappend lines [format "%-34s %12s %-8s %12s %8s %6s %s" workload ours(us) baseline \
    base(us) ratio goal ""]
foreach row $selected {
    lassign $row label ours kind base goal
    set t $ourTime($ours)
    set b {}
    switch $kind {
        numpy {
            if {[info exists npTime($base)]} {set b $npTime($base)}
            set kindLabel [expr {[string match einsum* $base] ? "einsum" : "numpy"}]
        }
        ours - floor {
            if {[info exists pairTime($ours,$base)]} {
                lassign $pairTime($ours,$base) t b
            } elseif {[info exists ourTime($base)]} {
                set b $ourTime($base)
            }
            set kindLabel [expr {$kind eq "ours" ? "mixed" : "floor"}]
        }
        abs {set b $base; set kindLabel "${base} us"}
        none {set kindLabel -}
    }
    set ratio {}
    if {$t ne {} && $b ne {} && $b > 0} {
        set ratio [expr {$t / $b}]
    }
    set mark {}
    if {$ratio ne {} && $goal ne {}} {
        set mark [expr {$ratio <= $goal ? "ok" : "MISSED"}]
    }
    set bcol [fmt $b]
    if {$kind eq "numpy" && $b eq {} && $numpyNote ne {}} {
        set bcol $numpyNote
    }
    lappend lines [format "%-34s %12s %-8s %12s %8s %6s %s" $label [fmt $t] \
        $kindLabel $bcol [expr {$ratio eq {} ? "n/a" : [format %.3f $ratio]}] \
        [expr {$goal eq {} ? "-" : "<=$goal"}] $mark]
}

# Peak resident memory of the product and expression workloads.
lappend rssNames mm_multensor512 mm_expr512 tdot32 matvec2000 outer2000 addT2000 expr_chain
set rssLines {}
foreach name $rssNames {
    if {![dict exists $need $name]} continue
    set tclsh [info nameofexecutable]
    if {[catch {exec $tclsh [info script] -rss $name} out] || [llength $out] != 2} {
        continue
    }
    lassign $out before after
    lappend rssLines [format "%-34s %10.1f MB peak, %8.1f MB above the operands" \
        $name [expr {$after / 1024.0}] [expr {($after - $before) / 1024.0}]]
}

# The machine: processor, its vector extensions, the threads used.
set cpu unknown
set vec {}
if {![catch {open /proc/cpuinfo} f]} {
    set info [read $f]
    close $f
    regexp -line {^model name\s*:\s*(.*)$} $info -> cpu
    if {[regexp -line {^flags\s*:\s*(.*)$} $info -> flags]} {
        set vec [lsort [lsearch -all -inline -regexp $flags {^(sse4_2|avx|avx2|fma|avx512.*)$}]]
    }
}

puts ""
puts "Tensor [package require Tensor] benchmarks; $numpyNote"
puts "CPU: $cpu; vector extensions: [join $vec { }]; threads: $defaultThreads"
puts [join $lines \n]
if {[llength $rssLines]} {
    puts ""
    puts "peak resident memory (one call in a fresh tclsh):"
    puts [join $rssLines \n]
}

# The everyday jobs of bench/jobs: lines of code of each script.
source [file join [file dirname [file normalize [info script]]] jobs lines.tcl]
puts ""
puts "everyday jobs, lines of code (Tcl / NumPy):"
foreach {job what modules} $jobs::list {
    lassign [jobs::sizes $job] tclLines npLines
    puts [format "  %-28s %3d / %3d  %.2fx" $what $tclLines $npLines \
              [expr {double($tclLines) / $npLines}]]
}
# A workload that loaded Tk would otherwise keep the process in its event
# loop.
exit
