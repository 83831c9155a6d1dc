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

# --- restructuring ---

# --- data subcommands ---

# --- files and images ---
close [file tempfile tmpPath]
show {m write $tmpPath text}
set f [open $tmpPath]
puts "file: [string map {\n " | "} [string trim [read $f]]]"
close $f
show {tensor::create fromFile -initfile $tmpPath}
show {fromFile}
set f [open $tmpPath w+]
puts $f "P2 3 2 4\n0 1 2\n3 4 4"
seek $f 0
show {tensor::create grey -initchannel $f}
show {grey}
close $f
file delete $tmpPath
rename fromFile {}
rename grey {}

# --- index notation ---

rename m {}
rename z {}
