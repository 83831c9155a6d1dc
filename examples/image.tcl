# image.tcl --
#
#	Image work on a small greymap: load a PGM, find its extremes,
#	threshold it, crop the bright region with a cross-section, count a
#	histogram, and save results as tensor files; then a colour image saved
#	as a PNG, loaded, turned grey and saved as PNG and PGM; last a PNG
#	blurred and its edges found. The script writes its own images first,
#	into the folder given as its argument (by default the system's
#	temporary folder):
#	    TCLLIBPATH=build tclsh examples/image.tcl ?folder?

package require Tensor

if {$argc} {
    set dir [lindex $argv 0]
} else {
    close [file tempfile scratch]
    file delete $scratch
    set dir [file dirname $scratch]
}

# A 4x6 greymap with a bright 2x3 patch, in the plain PGM format (P2).
# With maxval 255 the samples are the pixel values.
set pgm [file join $dir example.pgm]
set f [open $pgm w]
puts $f "P2\n# 6 columns, 4 rows, maxval 255\n6 4\n255"
puts $f " 10  20  30  40  50  60"
puts $f " 20 200 210 220  60  70"
puts $f " 30 210 250 230  70  80"
puts $f " 40  50  60  70  80  90"
close $f

# Any image reads as a byte tensor: rows, then columns.
tensor::create img -initfile $pgm
puts "image:     [img type] [img dimensions]"
puts "min, max:  [img minmax] at [img minmax -indices]"

# Threshold: a byte tensor of ones where a pixel is at least 128, scaled
# to black and white.
tensor::create mask -type byte -size [img dimensions]
mask = boolean img >= scalar 128
mask *= scalar 255
puts "mask:      [mask]"

# The bounding box of the bright pixels: their row and column numbers.
set rows [lsort -integer -unique [img listindices {0} where >= scalar 128]]
set cols [lsort -integer -unique [img listindices {1} where >= scalar 128]]
puts "bright:    rows $rows, columns $cols"

# Crop with a cross-section: rows and columns as {lo hi} ranges.
set box [list [list [lindex $rows 0] [lindex $rows end]] \
             [list [lindex $cols 0] [lindex $cols end]]]
tensor::create crop -type byte -size {2 3}
crop = tensor img section $box
puts "crop $box: [crop]"

# Histogram of four bins of 64 grey levels each.
tensor::create histogram -from {histogram img 4 -range {0 256}}
puts "histogram: [histogram]"

# The bright pixels again, as elements of a Tcl array named row,column.
img put into bright if >= 128
puts "array:     [lsort [array names bright]]"

# The negative: 255 minus every pixel, computed in place.
tensor::create neg -type byte -size [img dimensions]
neg = scalar 255
neg -= tensor img
puts "negative:  [neg section {2 *}] (row 2)"

# Save the crop as a binary tensor file (7 bytes of header, 8 of
# extents, 6 of pixels), and the mask in the text form; read both back.
set cropFile [file join $dir crop.tns]
set maskFile [file join $dir mask.tns]
crop write $cropFile
mask write $maskFile text
tensor::create crop2 -initfile $cropFile
tensor::create mask2 -initfile $maskFile
puts "saved:     [file size $cropFile] bytes, same: [crop2 == tensor crop] [mask2 == tensor mask]"

# A colour image (plain PPM, P3) reads as rows x columns x (red, green,
# blue); a cross-section picks one colour plane.
set ppm [file join $dir example.ppm]
set f [open $ppm w]
puts $f "P3\n2 2\n255\n255 0 0   0 255 0\n0 0 255   255 255 255"
close $f
tensor::create rgb -initfile $ppm
puts "colour:    [rgb dimensions], green plane [rgb section {* * 1}]"

# PNG: the colour image saved and loaded back, then made grey (the mean
# of its three planes, summed in an int tensor) and saved as an 8-bit grey
# PNG and as a raw PGM, which any viewer opens.
set png [file join $dir colour.png]
rgb write $png png
tensor::create photo -initfile $png
tensor::create sum -type int -size {2 2}
foreach k {0 1 2} {
    sum += tensor photo section [list * * $k]
}
sum /= scalar 3
tensor::create grey -type byte -size {2 2}
grey = tensor sum
set greyPng [file join $dir grey.png]
set greyPgm [file join $dir grey.pgm]
grey write $greyPng png
grey write $greyPgm pgm
tensor::create grey2 -initfile $greyPng
puts "png:       [photo type] [photo dimensions], same: [photo == tensor rgb], grey [grey2]"
set cropPng [file join $dir crop.png]
img section $box write $cropPng png
tensor::create crop3 -initfile $cropPng
puts "pgm:       [file size $greyPgm] bytes; the crop as PNG: [crop3 dimensions], same: [crop3 == tensor crop]"

# Blur and edges of a PNG: a bright square written as a grey PNG and read
# back, blurred by a gaussian of sigma 1 (rounded into bytes), and its edge
# strength from the sobel derivatives along the rows and the columns.
tensor::create bright -type byte -size {8 8}
bright section {{2 5} {2 5}} = scalar 200
set brightPng [file join $dir bright.png]
bright write $brightPng png
tensor::create square -initfile $brightPng
tensor::create blur -from {gaussian_filter square 1 -type byte}
tensor::create sx -from {sobel square 1}
tensor::create sy -from {sobel square 0}
tensor::expr {strength(i,j) = sqrt(sx(i,j)^2 + sy(i,j)^2)}
puts "blur:      [blur section {3 *}] (row 3)"
puts "edges:     [lmap v [strength section {3 *}] {format %.0f $v}] (row 3)"

file delete $pgm $ppm $cropFile $maskFile $png $greyPng $greyPgm $cropPng $brightPng
