# photo.tcl --
#
#	Tensors on screen: a PNG image loaded and shown in a Tk window beside
#	its edge map, from sobel derivatives, and a double field (a sine
#	pattern under a Gaussian) shown through -range. The script makes its
#	own PNG first, in the folder given as its argument (by default the
#	system's temporary folder); with -quit it closes once everything is
#	drawn and read back:
#	    TCLLIBPATH=build tclsh examples/photo.tcl ?-quit? ?folder?

package require Tk
package require Tensor

set quit [expr {[lindex $argv 0] eq "-quit"}]
set argv [lrange $argv $quit end]
if {[llength $argv]} {
    set dir [lindex $argv 0]
} else {
    close [file tempfile scratch]
    file delete $scratch
    set dir [file dirname $scratch]
}
set H 120
set W 160

# Two ramps, 0 to 1 down the rows and across the columns, and ones.
tensor::create y -initial [lmap i [lrange [lsearch -all [lrepeat $H x] x] 0 end] {
    expr {$i / ($H - 1.0)}}]
tensor::create x -initial [lmap j [lsearch -all [lrepeat $W x] x] {expr {$j / ($W - 1.0)}}]
tensor::create onesH -size $H
onesH = scalar 1
tensor::create onesW -size $W
onesW = scalar 1

# A colour image: red across, green down, blue their product, and a white
# box, saved as a PNG and loaded back as any PNG would be.
tensor::create rgb -type byte -size [list $H $W 3]
tensor::create plane -size [list $H $W]
foreach k {0 1 2} form {{onesH(i)*x(j)} {y(i)*onesW(j)} {y(i)*x(j)}} {
    tensor::expr "plane(i,j) = 255*$form"
    rgb section [list * * $k] = tensor plane
}
rgb section {{40 79} {60 99} *} = scalar 255
set png [file join $dir photo-example.png]
rgb write $png png
tensor::create img -initfile $png
puts "loaded:  [img type] [img dimensions] from [file tail $png]"

# The edge map: the squared gradient of the grey image (the mean of its
# three planes), from the sobel derivatives down the rows and across the
# columns, shown with its own minimum and maximum; ^ squares elementwise.
tensor::create grey -from {reduce mean img {2}}
tensor::create dx -from {sobel grey 1}
tensor::create dy -from {sobel grey 0}
tensor::expr {edges(i,j) = dx(i,j)^2 + dy(i,j)^2}
puts "edges:   largest [format %.1f [lindex [edges minmax] 1]], at the box's corner [lindex [edges minmax -indices] 1]"

# A double field in -1..1: a sine of the distance along a diagonal, under
# a Gaussian centred in the image.
tensor::expr {phase(i,j) = 40*(y(i) + x(j))}
phase apply sin
tensor::create gy -initial [lmap v [y] {expr {exp(-($v - 0.5)**2 / 0.08)}}]
tensor::create gx -initial [lmap v [x] {expr {exp(-($v - 0.5)**2 / 0.08)}}]
tensor::expr {field(i,j) = gy(i)*gx(j) .* phase(i,j)}

# On screen: three photos side by side.
foreach name {shown edgemap fieldmap} {
    image create photo $name
}
tensor::photo put shown img
tensor::photo put edgemap edges
tensor::photo put fieldmap field -range {-1.0 1.0}
wm title . "Tensor photos"
foreach name {shown edgemap fieldmap} {
    pack [label .$name -image $name -borderwidth 0] -side left -padx 4 -pady 4
}
tkwait visibility .fieldmap

# And back: the photo's pixels as a tensor again.
tensor::photo get shown back -channels 3
tensor::photo get fieldmap seen -channels 1
puts "shown:   [back dimensions], the same as the file: [back == tensor img]"
puts "field:   grey [seen section {60 {78 82}}] across its centre row"

file delete $png
if {$quit} {
    exit
}
