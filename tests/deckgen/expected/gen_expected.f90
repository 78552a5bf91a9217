! Writes the reference decks and lines that test_deckgen compares deckgen's
! output with, using gfortran's own formatted I/O.  Run it once in this folder:
!   gfortran gen_expected.f90 -o /tmp/gen_expected && /tmp/gen_expected
! Its outputs are committed; the build never compiles or runs it.
program gen_expected
  implicit none
  integer, parameter :: nsweep = 22
  integer :: swept(nsweep) = (/ 1, 3, 0, 2, 4, 5, 7, 9, -1, -3, 21, 201, -199, &
                               1000001, 2000000, 2469131, 2469151, 2000001, &
                               2147483647, -2147483647, -2147483647 - 1, 1999999 /)
  integer :: n, i, u

  call write_deck('input_n1.in', 1)
  call write_deck('input_n3.in', 3)
  call write_deck('input_n0.in', 0)

  ! An index file with two integers on its first line: the first is the index.
  open(newunit=u, file='two_integers.vin.tmp', status='replace')
  write(u, '(A)') '  7   2'
  close(u)
  open(newunit=u, file='two_integers.vin.tmp', status='old')
  read(u, *) n
  close(u, status='delete')
  call write_deck('input_two_integers.in', n)

  ! The swept line alone for many indices: n on one line, the deck's line 9
  ! on the next (rounding ties, large and negative indices).
  open(newunit=u, file='swept_lines.txt', status='replace')
  do i = 1, nsweep
    write(u, '(I0)') swept(i)
    write(u, '(6(E14.6,2X))') (dble(swept(i)) - 1d0) * 0.5d0, 0d0
  end do
  close(u)

contains

  subroutine write_deck(fname, n)
    character(len=*), intent(in) :: fname
    integer, intent(in) :: n
    integer :: u
    real*8 :: vsweep
    vsweep = (dble(n) - 1d0) * 0.5d0
    open(newunit=u, file=fname, status='replace')
    write(u, '(I6)') 3
    write(u, '(I6)') 3
    write(u, '(I6)') 100
    write(u, '(I6)') 1
    write(u, '(I6)') 2
    write(u, '(6(E14.6,2X))') 15d0, 15d0
    write(u, '(6(E14.6,2X))') 0.05d0, 0.05d0
    write(u, '(6(E14.6,2X))') 0.2d0, 0.2d0
    write(u, '(6(E14.6,2X))') vsweep, 0d0
    write(u, '(6(E14.6,2X))') 50d0
    write(u, '(6(E14.6,2X))') 0.02d0
    write(u, '()')
    write(u, '(A,L7,2X,A)') ' $lead  onelead=', .true., '$end'
    write(u, '()')
    write(u, '(A,F12.6,2X,A,F12.6,2X,A,F12.6,2X,A)') ' $para1  eup=', 0.5d0, &
         'edown=', 2.5d0, 'uu=', 4d0, ' $end'
    write(u, '()')
    write(u, '(A,L7,2X,A)') ' $guess0  grandom=', .true., '$end'
    write(u, '()')
    write(u, '(A,I6,2X,A,E16.8E3,2X,A)') ' $converge  maxit0=', 3000, ' crit= ', 1d-6, '$end'
    write(u, '()')
    write(u, '(A,I2,2X,A,I2,2X,A)') ' $method  methodss=', 0, ' itrun=', 0, ' $end'
    write(u, '()')
    write(u, '(A,I2,2X,A,I2,2X,A)') ' $units  funits=', 1, ' runits= ', 0, ' $end'
    write(u, '()')
    write(u, '(A,I2,2X,A,E14.6E3,2X,A,E14.6E3,2X,A)') ' $field  fieldtype=', 0, &
         'aL= ', 1d-20, 'aR= ', 1d-20, '$end'
    write(u, '()')
    write(u, '(A,L7,2X,A,I4,2X,A,I2,2X,A)') ' $resume  lresume=', .true., &
         'nresume= ', 20, 'icont= ', 0, '$end'
    close(u)
  end subroutine write_deck

end program gen_expected
