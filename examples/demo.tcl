# demo.tcl --
#
#	A short tour of the Tensor package. Run it with "make demo".

package require Tensor
proc show {script} {
    puts "% $script"
    set result [uplevel 1 $script]
    if {$result ne ""} {
        puts $result
    }
}

puts "Tensor [package present Tensor]"

# Creating tensors and reading them back.
show {tensor::create m -type int -initial {{1 2 3} {4 5 6}}}
show {m dimensions}
show {m type}
show {m section {1 *}}
show {m section {* 2}}
show {m}
show {tensor::create z -size {2 2}}
show {z}
show {tensor::exists m}

# --- arithmetic and comparisons ---
show {tensor::create g -size {3 3}}
show {g = scalar 1.5}
show {g section {0 *} += array {1 2 3}}
show {g section {* 1} = tensor g section {2 *}}
show {g}
show {tensor::create A -initial {{1 2} {3 4} {5 6}}}
show {tensor::create B -initial {{1 0 1} {0 1 1}}}
show {g = multensor A B {1 0}}
show {g}
show {g section {0 0} = contraction g {0 1}}
show {g section {0 0}}
show {tensor::create x -initial {1 2 3}}
show {tensor::create y -initial {1 10 100}}
show {g = outer x y}
show {g section {1 *} = boolean g section {0 *} > scalar 2}
show {g}
show {g < scalar 500}
show {g section {* 0} <= tensor x}
rename g {}; rename A {}; rename B {}; rename x {}; rename y {}

# --- restructuring ---

# --- data subcommands ---

# --- files and images ---

# --- index notation ---

rename m {}
rename z {}
